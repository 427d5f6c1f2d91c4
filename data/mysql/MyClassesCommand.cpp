/*
 * Builds MySQL statements as text and runs them. Each parameter value becomes an escaped SQL
 * literal, chosen by the literal form of its row in the data type table, and is spliced into the
 * parsed text. The splice point is either a recorded "?" position or the gap between pieces the
 * lexer cut at each marker. Execute sets the read and write time-outs, sends the text with
 * mysql_real_query and records the affected rows, then either drains every result or keeps the
 * first as FSQLResult for fetching. FBreakLock guards FExecuting and FWaitForBreak, which Execute,
 * Executing and AbortExecution share; AbortExecution ends a running statement by sending KILL from
 * a second connection copied from this one.
 */
#include "data/mysql/MyClassesCommand.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "data/mysql/MyClasses.h"
#include "data/mysql/MyClassesSQL.h"
#include "platform/CodePage.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

// A statement without a time-out of its own waits for a year.
constexpr int kNoTimeout = 31536000;

// The second character of a backslash escape, for the seven characters the
// server's string syntax needs escaped; 0 for every other character.
constexpr char EscapeChar(unsigned c) {
    // The parameter is unsigned so that a char16_t from EscapeWide can be passed; every code unit
    // above 255 falls to the default. For example, 10 (newline) gives 'n' and is written as
    // backslash-n, while the quote and backslash characters map to themselves and just gain a
    // backslash in front.
    switch (c) {
    case 0: return '0';
    case 10: return 'n';
    case 13: return 'r';
    case 26: return 'Z';
    case '"': return '"';
    case '\'': return '\'';
    case '\\': return '\\';
    default: return 0;
    }
}

// lbNone leaves every byte to the escape table. Under lbGbk and lbEuckr a lead byte is handled
// apart from the table, and lbEuckr also copies the byte after it.
enum TLeadByteRule { lbNone, lbGbk, lbEuckr };

// The charset name is compared case-insensitively, so "GBK" and "gbk" give the same rule.
TLeadByteRule LeadByteRule(std::string_view charset) {
    // Only a double-byte ANSI code page has lead bytes to protect, and only
    // these two server character sets need it.
    if (charset.empty() || !AnsiCodePageIsDoubleByte()) return lbNone;
    if (SameText(std::string(charset), "gbk")) return lbGbk;
    if (SameText(std::string(charset), "euckr")) return lbEuckr;
    return lbNone;
}

void AppendEscaped(std::string& out, std::string_view value, bool backslashEscapes, TLeadByteRule rule) {
    // Reserving twice the length plus two quotes covers the worst case, where every byte gains an
    // escape.
    out.reserve(out.size() + 2 * value.size() + 2);
    out += '\'';
    // Without backslash escapes only the single quote needs care, and it is doubled: it's becomes
    // 'it''s'.
    if (!backslashEscapes) {
        for (char c : value) {
            if (c == '\'') out += '\'';
            out += c;
        }
    } else {
        for (size_t i = 0; i < value.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(value[i]);
            // Under a lead-byte rule, a lead byte is written behind a backslash and never looked
            // up in the escape table. Under euckr the following byte is copied as it is, so a
            // trail byte that equals a quote or backslash gains no escape.
            if (rule != lbNone && IsDBCSLeadByte(c)) {
                out += '\\';
                out += char(c);
                if (rule == lbEuckr && i + 1 < value.size()) out += value[++i];
                continue;
            }
            // For example, a'b with backslash escapes becomes 'a\'b', and a NUL byte becomes
            // backslash-0.
            if (char e = EscapeChar(c)) {
                out += '\\';
                out += e;
            } else {
                out += char(c);
            }
        }
    }
    out += '\'';
}

// Decimal text of a double: at most 15 significant digits, "." as the
// point whatever the locale says, exponent form for very large or small
// values (which the server reads as well).
std::string FloatLiteral(double value) {
    char buf[64];
    // to_chars ignores the locale. With general format and 15 digits, 1.0/3 gives
    // "0.333333333333333" and 1e20 gives "1e+20".
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}

// Currency text: the value x 10000 as integer, at most four decimals.
std::string CurrencyLiteral(int64_t value) {
    bool negative = value < 0;
    // The value is negated in unsigned arithmetic so that the most negative int64 does not
    // overflow. For example, -12345 gives v = 12345, integer part "1" and fraction 2345, so the
    // result is "-1.2345".
    uint64_t v = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    std::string out = negative ? "-" : "";
    out += std::to_string(v / 10000);
    unsigned frac = unsigned(v % 10000);
    if (frac) {
        // The fraction is always written as four digits and then trailing zeros are cut: 15000
        // gives fraction 5000, digits "5000", and the result "1.5".
        char digits[5] = {char('0' + frac / 1000), char('0' + frac / 100 % 10), char('0' + frac / 10 % 10),
                          char('0' + frac % 10), 0};
        std::string f(digits);
        while (f.back() == '0') f.pop_back();
        out += '.';
        out += f;
    }
    return out;
}

// TCurrency already holds the value times 10000, and an int64 is scaled up. Any other value goes
// through a float and is rounded, so 1.23456 becomes 12346.
int64_t AsCurrencyValue(const Variant& v) {
    if (v.Is<TCurrency>()) return v.Get<TCurrency>().Value;
    if (v.Is<int64_t>()) return v.Get<int64_t>() * 10000;
    return int64_t(std::llround(v.AsFloat() * 10000.0));
}

// Only the last two decimal digits are kept, so 123 gives "23"; callers pass hours, minutes and
// seconds below 100 or 60.
std::string TwoDigits(int n) { return std::string{char('0' + n / 10 % 10), char('0' + n % 10)}; }

// The value is a date serial; the year is zero-padded to four digits.
std::string DateText(double value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

std::string DateTimeText(double value) {
    int h, n, s, ms;
    DecodeTime(value, h, n, s, ms);
    return DateText(value) + " " + TwoDigits(h) + ":" + TwoDigits(n) + ":" + TwoDigits(s);
}

// A time of day or a duration: hours are not padded and may exceed 23.
std::string TimeText(double value) {
    // The value counts days, so 1.5 gives 129600 seconds and "36:00:00", and -0.25 gives
    // "-6:00:00". Rounding to whole seconds drops the milliseconds.
    int64_t secs = std::llround(value * 86400.0);
    std::string out;
    if (secs < 0) {
        out = "-";
        secs = -secs;
    }
    out += std::to_string(secs / 3600) + ":" + TwoDigits(int(secs / 60 % 60)) + ":" + TwoDigits(int(secs % 60));
    return out;
}

// Gives null both for a value that is not a shared object and for a shared object that is not a
// TBlob, so callers then fall back to the plain value.
TBlob* BlobOf(const Variant& v) {
    if (!v.Is<std::shared_ptr<TSharedObject>>()) return nullptr;
    return dynamic_cast<TBlob*>(v.Get<std::shared_ptr<TSharedObject>>().get());
}

// ---------------------------------------------------------------------------
// Literals, one function per literal form of the data type table.

struct TLiteralContext {
    bool unicode;    // the connection's UseUnicode
    bool backslash;  // backslash escapes are on
    // Always lbNone when backslash is false, as AppendLiteral sets it.
    TLeadByteRule rule;
    bool compress;   // blobs are sent compressed (CompressBlobMode cbServer, cbClientServer)
};

// Declared ahead because its body sits in a later anonymous namespace block, after the narrow
// EscapeString.
std::u16string EscapeWide(std::u16string_view value, bool backslashEscapes);

// Text: escaped, in the connection's encoding.
std::string TextLiteral(const TLiteralContext& c, const Variant& v) {
    std::string out;
    // An empty blob gives '' at once. In the other branches the quotes and escapes are added
    // before any conversion to UTF-8; they are ASCII, so the conversion leaves them intact.
    if (TBlob* blob = BlobOf(v)) {
        if (blob->Size() == 0) {
            out = "''";
        } else if (blob->IsUnicode() && c.unicode) {
            out = UnicodeToUtf8(EscapeWide(blob->AsWideString(), c.backslash));
        } else {
            AppendEscaped(out, blob->AsString(), c.backslash, c.rule);
            if (c.unicode) out = AnsiToUtf8(out);
        }
    } else if (v.Is<std::u16string>()) {
        if (c.unicode)
            out = UnicodeToUtf8(EscapeWide(v.Get<std::u16string>(), c.backslash));
        else
            AppendEscaped(out, UnicodeToAnsi(v.Get<std::u16string>()), c.backslash, c.rule);
    } else {
        AppendEscaped(out, v.AsString(), c.backslash, c.rule);
        if (c.unicode) out = AnsiToUtf8(out);
    }
    return out;
}

// Bytes are escaped as they are and never converted: the server stores them
// in a binary column unchanged.
std::string BinaryLiteral(const TLiteralContext& c, const Variant& v) {
    std::string out;
    auto escapeBytes = [&](const Bytes& b) {
        AppendEscaped(out, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), c.backslash, c.rule);
    };
    if (TBlob* blob = BlobOf(v)) {
        Bytes bytes = blob->AsBytes();
        // With server-side blob compression the blob's bytes are replaced by the stored form of a
        // compressed blob before escaping, so the column receives the compressed bytes.
        if (c.compress) {
            TSharedRef<TCompressedBlob> packed(NewShared<TCompressedBlob>());
            packed->SetAsBytes(bytes);
            packed->SetCompressed(true);
            bytes = packed->StoredBytes();
        }
        escapeBytes(bytes);
    } else if (v.Is<Bytes>()) {
        escapeBytes(v.Get<Bytes>());
    } else {
        // Any other value is escaped from its string form, without conversion.
        AppendEscaped(out, v.AsString(), c.backslash, c.rule);
    }
    return out;
}

std::string FloatValueLiteral(const TLiteralContext&, const Variant& v) { return FloatLiteral(v.AsFloat()); }
std::string CurrencyValueLiteral(const TLiteralContext&, const Variant& v) {
    return CurrencyLiteral(AsCurrencyValue(v));
}

std::string FMTBcdLiteral(const TLiteralContext&, const Variant& v) {
    TBcd bcd;
    // The checks run from the most exact type down. A string is trimmed and parsed as BCD, and
    // only text that does not parse, or a value of another type, goes through a double with its
    // 15-digit limit.
    if (v.Is<TBcd>()) return BcdToStr(v.Get<TBcd>());
    if (v.Is<TCurrency>()) return CurrencyLiteral(v.Get<TCurrency>().Value);
    if (v.Is<int64_t>()) return std::to_string(v.Get<int64_t>());
    if ((v.Is<std::string>() || v.Is<std::u16string>()) && TryStrToBcd(Trim(v.AsString()), bcd))
        return BcdToStr(bcd);  // rebuilt from its digits: nothing else reaches the text
    return FloatLiteral(v.AsFloat());
}

std::string DateLiteral(const TLiteralContext&, const Variant& v) { return "'" + DateText(v.AsFloat()) + "'"; }
std::string DateTimeLiteral(const TLiteralContext&, const Variant& v) {
    return "'" + DateTimeText(v.AsFloat()) + "'";
}
std::string TimeLiteral(const TLiteralContext&, const Variant& v) { return "'" + TimeText(v.AsFloat()) + "'"; }
// A boolean is written as 1 or 0, not as TRUE or FALSE.
std::string BooleanLiteral(const TLiteralContext&, const Variant& v) { return v.AsBoolean() ? "1" : "0"; }
std::string IntegerLiteral(const TLiteralContext&, const Variant& v) { return std::to_string(v.AsInt64()); }

using TLiteralFn = std::string (*)(const TLiteralContext&, const Variant&);

// Indexed by TLiteralForm.
constexpr TLiteralFn LiteralForms[LiteralFormCount] = {
    TextLiteral,           // lfText
    BinaryLiteral,         // lfBinary
    FloatValueLiteral,     // lfFloat
    CurrencyValueLiteral,  // lfCurrency
    FMTBcdLiteral,         // lfFMTBcd
    DateLiteral,           // lfDate
    DateTimeLiteral,       // lfDateTime
    TimeLiteral,           // lfTime
    BooleanLiteral,        // lfBoolean
    IntegerLiteral,        // lfInteger
};

}  // namespace

// The lead-byte rule applies only with backslash escapes; without them only quotes are doubled,
// whatever the charset.
std::string EscapeString(std::string_view value, bool backslashEscapes, std::string_view charset) {
    std::string out;
    AppendEscaped(out, value, backslashEscapes, backslashEscapes ? LeadByteRule(charset) : lbNone);
    return out;
}

namespace {

// UTF-16 has no lead bytes, so only the seven characters of EscapeChar are escaped. For example,
// u"a\nb" gives 'a\nb' with a backslash and an n.
std::u16string EscapeWide(std::u16string_view value, bool backslashEscapes) {
    std::u16string out;
    out.reserve(2 * value.size() + 2);
    out += u'\'';
    for (char16_t c : value) {
        if (!backslashEscapes) {
            if (c == u'\'') out += u'\'';
            out += c;
        } else if (char e = EscapeChar(c)) {
            out += u'\\';
            out += char16_t(e);
        } else {
            out += c;
        }
    }
    out += u'\'';
    return out;
}

}  // namespace

std::u16string EscapeString(std::u16string_view value, bool backslashEscapes) {
    return EscapeWide(value, backslashEscapes);
}

// ---------------------------------------------------------------------------

TMySQLCommand::TMySQLCommand() = default;

// Errors while freeing are swallowed because a destructor must not throw. The result is freed only
// while the connection that supplies the client interface is still set.
TMySQLCommand::~TMySQLCommand() {
    if (FSQLResult && FMySQLConnection) {
        try {
            FMySQLConnection->MySQLAPI().mysql_free_result(std::move(FSQLResult));
        } catch (...) {
        }
    }
}

// The type check runs before the base class sees the connection. A null connection is allowed and
// clears FMySQLConnection.
void TMySQLCommand::SetConnection(TCRConnection* connection) {
    TMySQLConnection* my = nullptr;
    if (connection) {
        my = dynamic_cast<TMySQLConnection*>(connection);
        Assert(my != nullptr, "TMySQLCommand: the connection is not a TMySQLConnection");
    }
    TCRCommand::SetConnection(connection);
    FMySQLConnection = my;
}

std::unique_ptr<TParser> TMySQLCommand::CreateParser(const std::string& text) const {
    return std::make_unique<TMyParser>(text);
}

std::unique_ptr<TSQLInfo> TMySQLCommand::CreateSQLInfo() const { return std::make_unique<TMySQLInfo>(); }

// The cached pieces always depend on the text and are dropped. Recorded positions survive while
// KeepParamPositions is set, so they can be supplied before the text changes.
void TMySQLCommand::SQLChanged() {
    FCachedSQL.Clear();
    if (!FKeepParamPositions) FParamPositions.clear();
}

// The positions given replace any earlier list, and the cached pieces are dropped so CutPieces
// runs again if the positions are empty.
void TMySQLCommand::AssignParsedSQL(const std::string& parsed, const std::vector<int>& positions) {
    FParsedSQL = parsed;
    FCachedSQL.Clear();
    FParamPositions = positions;
}

bool TMySQLCommand::Executing() const {
    // Read under FBreakLock, the same lock Execute and AbortExecution take when they change
    // FExecuting.
    std::lock_guard<std::mutex> lock(FBreakLock);
    return FExecuting;
}

// Entries with only get are read-only and the one with only set is write-only; an entry with a
// boolMember and a set uses the set to write.
const TNumberedProp<TMySQLCommand> TMySQLCommand::MyOptions[] = {
    {.id = prCommandTimeout, .intMember = &TMySQLCommand::FCommandTimeout},
    {.id = prRowsAffected, .get = [](const TMySQLCommand& c, Variant& v) { v = c.RowsAffected(); }},  // read-only
    {.id = prCanReadParams, .boolMember = &TMySQLCommand::FCanReadParams},
    {.id = prIsSelectParams, .get = [](const TMySQLCommand& c, Variant& v) { v = c.FIsSelectParams; }},  // read-only
    {.id = prIsStoredProc, .boolMember = &TMySQLCommand::FStoredProc},
    {.id = prAddParamPosition,  // write-only: appends one position
     .set = [](TMySQLCommand& c, const Variant& v) { c.FParamPositions.push_back(v.AsInteger()); }},
    // Keeping the positions starts a new list.
    {.id = prKeepParamPositions, .boolMember = &TMySQLCommand::FKeepParamPositions,
     .set = [](TMySQLCommand& c, const Variant& v) {
         c.FKeepParamPositions = v.AsBoolean();
         if (c.FKeepParamPositions) c.FParamPositions.clear();
     }},
};

void TMySQLCommand::SetOption(int id, const Variant& value) {
    // An id not in MyOptions goes to the base command's options.
    if (!SetNumberedProp(MyOptions, *this, id, value)) TCRCommand::SetOption(id, value);
}

void TMySQLCommand::GetOption(int id, Variant& value) const {
    if (!GetNumberedProp(MyOptions, *this, id, value)) TCRCommand::GetOption(id, value);
}

bool TMySQLCommand::BackslashEscapes() const {
    Assert(FMySQLConnection != nullptr, "TMySQLCommand: no connection");
    MYSQL* session = FMySQLConnection->GetMySQL();
    // The server announces NO_BACKSLASH_ESCAPES in the status of every OK
    // and EOF packet, so a SET sql_mode after connecting is seen too; the
    // connection's own sql_mode read is the fallback without a session.
    if (session) return !session->NoBackslashEscapes;
    return FMySQLConnection->BackslashEscapes();
}

// --- statement text

void TMySQLCommand::AppendText(AnsiStringBuilder& sb, std::string_view text) const {
    // Converts only when the connection sends UTF-8 and the ANSI code page is not already UTF-8;
    // otherwise the text is already in the session's encoding.
    if (FMySQLConnection->UseUnicode() && !AnsiCodePageIsUtf8())
        sb.Append(AnsiToUtf8(text));
    else
        sb.Append(text);
}

std::string TMySQLCommand::ParamLiteral(const TParamDesc& param) {
    AnsiStringBuilder sb(64);
    AppendLiteral(sb, param);
    return sb.ToString();
}

void TMySQLCommand::AppendLiteral(AnsiStringBuilder& sb, const TParamDesc& param) {
    Assert(FMySQLConnection != nullptr, "TMySQLCommand: no connection");
    const Variant& v = param.Value();
    // A null parameter and an empty or null value both give an unquoted NULL.
    if (param.IsNull() || v.IsEmptyOrNull()) {
        sb.Append("NULL");
        return;
    }
    const uint16_t type = param.DataType;
    // A code outside the table is written as a number, as the last row of
    // the literal forms says for every type without a form of its own.
    const TLiteralForm form = type <= itLastType ? DataTypeTable[type].literalForm : lfInteger;
    const bool unicode = FMySQLConnection->UseUnicode();
    const bool backslash = BackslashEscapes();
    // Like EscapeString, the lead-byte rule is looked up only when backslash escapes are on.
    const TLeadByteRule rule = backslash ? LeadByteRule(FMySQLConnection->Charset()) : lbNone;

    // A zero date, time or date-time is sent as the zero date-time text. This holds for lfTime as
    // well, so a zero time is also written as '0000-00-00 00:00:00'.
    if ((form == lfDate || form == lfTime || form == lfDateTime) && v.AsFloat() == 0.0) {
        sb.Append("'0000-00-00 00:00:00'");
        return;
    }
    // Blobs are compressed for cbServer and cbClientServer only.
    const TLiteralContext context{unicode, backslash, rule, FCompressBlob == cbServer || FCompressBlob == cbClientServer};
    sb.Append(LiteralForms[form](context, v));
}

std::string TMySQLCommand::BuildStatement() {
    Assert(FMySQLConnection != nullptr, "TMySQLCommand: no connection");
    const std::string& sql = FParsedSQL;
    // With no parameters or no "?" the text is sent without splicing, only converted to UTF-8 when
    // needed.
    if (FParams.Count() == 0 || sql.find('?') == std::string::npos) {
        if (FMySQLConnection->UseUnicode() && !AnsiCodePageIsUtf8()) return AnsiToUtf8(sql);
        return sql;
    }
    size_t capacity = sql.size();
    // The capacity estimate gives each parameter twice its declared size; a negative size counts
    // as zero.
    for (int i = 0; i < FParams.Count(); ++i) capacity += 2 * size_t(std::max(FParams[i]->Size, 0));
    AnsiStringBuilder sb(capacity);

    if (!FParamPositions.empty()) {
        Assert(int(FParamPositions.size()) == FParams.Count(), "TMySQLCommand: param positions do not match params");
        size_t from = 0;
        for (int i = 0; i < FParams.Count(); ++i) {
            // Positions are 1-based offsets of each marker. In "SELECT ?" the position is 8, so at
            // is 7 and the text before it is "SELECT ".
            size_t at = size_t(FParamPositions[size_t(i)] - 1);  // the "?"
            // Positions must be in ascending order, because each one must lie at or after the end
            // of the previous marker.
            Assert(at >= from && at < sql.size(), "TMySQLCommand: param position out of range");
            AppendText(sb, std::string_view(sql).substr(from, at - from));
            AppendLiteral(sb, *FParams[i]);
            from = at + 1;
        }
        AppendText(sb, std::string_view(sql).substr(from));
    } else {
        // The pieces are cut once and reused until SQLChanged or AssignParsedSQL clears them.
        // There is always one more piece than markers, and parameters beyond the number of markers
        // are ignored.
        if (FCachedSQL.Count() == 0) CutPieces();
        int pieces = int(FCachedSQL.Count());
        for (int i = 0; i < pieces; ++i) {
            AppendText(sb, FCachedSQL[i]);
            if (i < pieces - 1) {
                // A text with more markers than parameters is the caller's
                // mistake; the server is told plainly rather than sent a "?".
                if (i >= FParams.Count())
                    throw EDatabaseError(Format("Parameter %d is not defined", {Arg(i + 1)}));
                AppendLiteral(sb, *FParams[i]);
            }
        }
    }
    return sb.ToString();
}

// Cuts the parsed text at every "?" the lexer finds, so that one in a
// string, a quoted name or a comment stays text.
void TMySQLCommand::CutPieces() {
    const std::string& sql = FParsedSQL;
    FCachedSQL.Clear();
    // Blanks are kept and strings are read as single lexemes, so a "?" inside a quoted string is
    // never seen as a symbol. LexemePos is an offset into sql, so the cut pieces keep the original
    // text, comments included.
    TMyParser parser(sql);
    parser.SetOmitBlank(false);
    parser.SetOmitComment(true);
    parser.SetQuotedString(true);
    parser.SetDecSeparator('.');
    size_t from = 0;
    std::string lexeme;
    for (;;) {
        int code = parser.NextLexeme(lexeme);
        if (code == lcEnd) break;
        if (code == lcSymbol && lexeme == "?") {
            // For "a=? and b=?" the pieces are "a=", " and b=" and "", the last added after the
            // loop.
            FCachedSQL.Add(sql.substr(from, parser.LexemePos() - from));
            from = parser.LexemePos() + 1;
        }
    }
    FCachedSQL.Add(sql.substr(from));
}

// --- execution

void TMySQLCommand::DrainResults() {
    // Each pending result is opened with mysql_use_result and freed unread. mysql_next_result
    // returns 0 while another result follows, -1 when there are none, and a positive number on
    // error, so the loop stops at -1 and raises on an error.
    TMySQLAPI& api = FMySQLConnection->MySQLAPI();
    MYSQL* session = FMySQLConnection->GetMySQL();
    auto drainOne = [&] {
        if (std::unique_ptr<MYSQL_RES> result = api.mysql_use_result(session)) {
            api.mysql_free_result(std::move(result));
        }
        if (api.mysql_errno(session) != 0) FMySQLConnection->RaiseSessionError(ErrorComponent());
    };
    drainOne();
    for (;;) {
        int r = api.mysql_next_result(session);
        if (r > 0) FMySQLConnection->RaiseSessionError(ErrorComponent());
        if (r != 0) break;
        drainOne();
    }
}

void TMySQLCommand::Execute() {
    // A command that is already executing or fetching returns without doing anything.
    if (FCursorState != csInactive && FCursorState != csPrepared) return;
    Assert(FMySQLConnection != nullptr, "TMySQLCommand: no connection");
    FCanReadParams = false;
    FIsSelectParams = false;
    const TCursorState oldState = FCursorState;
    TMySQLAPI& api = FMySQLConnection->MySQLAPI();
    MYSQL* session = FMySQLConnection->GetMySQL();
    Assert(session != nullptr, "TMySQLCommand: the connection is not open");

    // A command time-out of 0 means a year, so the session's time-outs are always set anew for
    // each statement.
    int timeout = FCommandTimeout == 0 ? kNoTimeout : FCommandTimeout;
    api.mysql_options(session, MYSQL_OPT_READ_TIMEOUT, timeout);
    api.mysql_options(session, MYSQL_OPT_WRITE_TIMEOUT, timeout);
    {
        // FWaitForBreak is cleared under the lock before the statement goes out, so only an abort
        // of this run can set it.
        std::lock_guard<std::mutex> lock(FBreakLock);
        FExecuting = true;
        FWaitForBreak = false;
    }
    FCursorState = csExecuting;
    try {
        std::string text = BuildStatement();
        if (OnExecute)
            OnExecute(FMySQLConnection->UseUnicode() && !AnsiCodePageIsUtf8() ? Utf8ToAnsi(text) : text);
        FMySQLConnection->RequireZeroCode(api.mysql_real_query(session, text.data(), (unsigned long)text.size()),
                                          ErrorComponent());

        int64_t affected = api.mysql_affected_rows(session);
        // The count must fit an int; a larger value raises a range error instead of being
        // truncated.
        if (affected < std::numeric_limits<int32_t>::min() || affected > std::numeric_limits<int32_t>::max())
            throw EDatabaseError("Range check error");
        FPrevRowsAffected = FRowsAffected;
        FRowsAffected = int(affected);
        // A non-zero field count means the statement returned columns, so rows may be fetched.
        FCursorState = api.mysql_field_count(session) > 0 ? csFetching : csInactive;

        if (!FRequestResultSet) {
            // Without a requested result set, every result is drained so the session can take the
            // next statement; FSQLResult stays empty and the state falls back to csInactive.
            DrainResults();
        } else {
            FSQLResult = api.mysql_use_result(session);
            FMySQLConnection->RequireNoErrno(ErrorComponent());
        }
        if (!FSQLResult) FCursorState = csInactive;
        {
            std::lock_guard<std::mutex> lock(FBreakLock);
            FExecuting = false;
        }
        if (AfterExecute) AfterExecute(true);
    } catch (...) {
        // The earlier state is restored only while a result from before is still held; otherwise
        // the cursor is closed.
        FCursorState = FSQLResult ? oldState : csInactive;
        bool aborted;
        {
            std::lock_guard<std::mutex> lock(FBreakLock);
            FExecuting = false;
            aborted = FWaitForBreak;
        }
        if (AfterExecute) AfterExecute(false);
        // An error raised while an abort was asked for is reported as EAbort, not as the server's
        // error text.
        if (aborted) throw EAbort();
        throw;
    }
}

void TMySQLCommand::AbortExecution() {
    // The lock is held for the whole abort, so Execute cannot clear FExecuting until the KILL has
    // been sent or has failed.
    std::lock_guard<std::mutex> lock(FBreakLock);
    if (!FExecuting || !FMySQLConnection) return;
    FWaitForBreak = true;
    try {
        TMySQLConnection killer;
        // The helper copies this connection's settings through Assign and opens a session of its
        // own, because the busy session cannot take another statement.
        killer.Assign(*FMySQLConnection);
        // The helper connection's failures are its own; the component's
        // error handling must not see them.
        killer.SetErrorHook(nullptr);
        killer.SetReconnectCallbacks(nullptr, nullptr);
        killer.SetComponent(nullptr);
        // The thread id is read from the busy session before the helper connects; KILL with that
        // id ends the statement on the server.
        uint32_t id = FMySQLConnection->MySQLAPI().mysql_thread_id(FMySQLConnection->GetMySQL());
        killer.Connect(std::string());
        killer.RunSessionStatement("KILL " + std::to_string(id));
        killer.Disconnect();
    } catch (...) {
        // Whatever failed, the statement runs on or ends by itself.
    }
}

void TMySQLCommand::Prepare() {
    Assert(FMySQLConnection != nullptr, "TMySQLCommand: no connection");
    // The client check never fails because ClientHas41Protocol is always true, and the server
    // check applies only while connected. Whatever the versions, the method always ends in an
    // exception.
    if (!FMySQLConnection->ClientHas41Protocol())
        throw EMyError(0, "Prepare/UnPrepare is not supported by this MySQL client version", ErrorComponent());
    if (FMySQLConnection->GetConnected() && !FMySQLConnection->ServerHas41Protocol())
        throw EMyError(0, "Prepare/UnPrepare is not supported by this MySQL server version", ErrorComponent());
    throw NotSupportedException("Server-side prepared statements are not supported; statements are sent as text");
}

// Kept empty so that callers may unprepare without error.
void TMySQLCommand::Unprepare() {
    // Nothing was ever prepared on the server.
}

}  // namespace orvane
