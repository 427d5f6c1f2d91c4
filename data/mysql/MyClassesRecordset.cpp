#include "data/mysql/MyClassesRecordset.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "data/mysql/MyClasses.h"
#include "data/mysql/MyClassesSQL.h"
#include "platform/CodePage.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

constexpr uint32_t kPartKeyFlag = 16384;
constexpr int kBinaryCharset = 63;

// ------------------------------------------------------------ type mapping

// How a MySQL type code chooses between its two internal types.
enum TMapRule : uint8_t {
    mrPlain,         // always `type`
    mrDecimal,       // the BCD rules
    mrTiny,          // itBoolean for TINYINT(1), else `type` / `altType` when unsigned
    mrUnsigned,      // `altType` when unsigned
    mrOptimized12,   // `altType` with OptimizedBigint and a length below 12
    mrOptimized32,   // `altType` with OptimizedBigint and a length below 32
    mrBinaryString,  // `altType` for binary columns unless BinaryAsString
    mrBlob,          // `altType` for binary columns
    mrUnknown,       // no such type: internal error
};

struct TMyTypeMapEntry {
    uint8_t first, last;  // MySQL type codes
    TMapRule rule;
    uint16_t type;
    uint16_t altType;
};

const TMyTypeMapEntry kMyTypeMap[] = {
    {MYSQL_TYPE_DECIMAL, MYSQL_TYPE_DECIMAL, mrDecimal, itFloat, itFloat},
    {MYSQL_TYPE_TINY, MYSQL_TYPE_TINY, mrTiny, itInt8, itUInt8},
    {MYSQL_TYPE_SHORT, MYSQL_TYPE_SHORT, mrUnsigned, itSmallint, itWord},
    {MYSQL_TYPE_LONG, MYSQL_TYPE_LONG, mrUnsigned, itInteger, itLongWord},
    {MYSQL_TYPE_FLOAT, MYSQL_TYPE_DOUBLE, mrPlain, itFloat, itFloat},
    {MYSQL_TYPE_NULL, MYSQL_TYPE_NULL, mrPlain, itString, itString},
    {MYSQL_TYPE_TIMESTAMP, MYSQL_TYPE_TIMESTAMP, mrPlain, itDateTime, itDateTime},
    {MYSQL_TYPE_LONGLONG, MYSQL_TYPE_LONGLONG, mrOptimized12, itLargeint, itInteger},
    {MYSQL_TYPE_INT24, MYSQL_TYPE_INT24, mrPlain, itInteger, itInteger},
    {MYSQL_TYPE_DATE, MYSQL_TYPE_DATE, mrPlain, itDate, itDate},
    {MYSQL_TYPE_TIME, MYSQL_TYPE_TIME, mrPlain, itTime, itTime},
    {MYSQL_TYPE_DATETIME, MYSQL_TYPE_DATETIME, mrPlain, itDateTime, itDateTime},
    {MYSQL_TYPE_YEAR, MYSQL_TYPE_YEAR, mrPlain, itWord, itWord},
    {MYSQL_TYPE_NEWDATE, MYSQL_TYPE_NEWDATE, mrPlain, itDate, itDate},
    {MYSQL_TYPE_VARCHAR, MYSQL_TYPE_VARCHAR, mrBinaryString, itString, itVarBytes},
    {MYSQL_TYPE_BIT, MYSQL_TYPE_BIT, mrOptimized32, itLargeint, itInteger},
    {17, 245, mrUnknown, itUnknown, itUnknown},
    {MYSQL_TYPE_NEWDECIMAL, MYSQL_TYPE_NEWDECIMAL, mrDecimal, itFloat, itFloat},
    {MYSQL_TYPE_ENUM, MYSQL_TYPE_SET, mrPlain, itString, itString},
    {MYSQL_TYPE_TINY_BLOB, MYSQL_TYPE_BLOB, mrBlob, itMemo, itBlob},
    {MYSQL_TYPE_VAR_STRING, MYSQL_TYPE_VAR_STRING, mrBinaryString, itString, itVarBytes},
    {MYSQL_TYPE_STRING, MYSQL_TYPE_STRING, mrBinaryString, itString, itBytes},
    {MYSQL_TYPE_GEOMETRY, MYSQL_TYPE_GEOMETRY, mrBlob, itMemo, itBlob},
};

// A string column of the binary character set: its bytes are data, not
// text of the session's character set.
bool IsBinaryString(const TMYSQL_FIELD& f) {
    return f.CharsetNr == kBinaryCharset &&
           (f.Type == MYSQL_TYPE_VARCHAR || f.Type == MYSQL_TYPE_VAR_STRING || f.Type == MYSQL_TYPE_STRING);
}

bool IsBlobType(uint8_t t) { return (t >= MYSQL_TYPE_TINY_BLOB && t <= MYSQL_TYPE_BLOB) || t == MYSQL_TYPE_GEOMETRY; }

// Types whose metadata length counts bytes of the session's character set
// (three per character in a utf8 session).
bool IsCharLengthType(uint8_t t) {
    return t == MYSQL_TYPE_NULL || t == MYSQL_TYPE_VARCHAR || t >= MYSQL_TYPE_ENUM;
}

// ------------------------------------------------------------ value parsing

class EConvertError : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

std::string Text(const uint8_t* p, int n) { return std::string(reinterpret_cast<const char*>(p), size_t(n)); }

// Decodes UTF-8 into at most `capacity` UTF-16 units (a longer value is
// cut at a character boundary) and returns the units written, through the
// library's one strict decoder. The output is written byte-wise: records
// are packed, so a wide field need not sit at an even address.
size_t DecodeUtf8(const uint8_t* s, size_t n, uint8_t* out, size_t capacity) {
    TUtf8Decoded r = Utf8ToUtf16Units(s, n, out, capacity);
    switch (r.Fault) {
    case TUtf8Fault::None: return r.Units;
    case TUtf8Fault::Incomplete: throw EConvertError("incomplete multibyte char");
    case TUtf8Fault::BadTrailByte: throw EConvertError("malformed trail byte");
    case TUtf8Fault::BadTrailOrRange: break;
    }
    throw EConvertError("malformed trail byte or out of range char");
}

// The value of a decimal digit, or a number above 9 for any other byte.
inline unsigned DigitValue(uint8_t c) { return unsigned(c) - '0'; }

// An optional "-" and decimal digits. Read per value: inline.
[[gnu::always_inline]] inline int64_t ParseInteger(const uint8_t* p, int n) {
    int i = 0;
    bool negative = n > 0 && p[0] == '-';
    if (negative || (n > 0 && p[0] == '+')) ++i;
    uint64_t v = 0;
    for (unsigned d; i < n && (d = DigitValue(p[i])) <= 9; ++i) v = v * 10 + d;
    return negative ? int64_t(uint64_t(0) - v) : int64_t(v);
}

// A BIT value: its bytes as a big-endian number.
uint64_t ParseBits(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Sign, digits, one ".", an optional exponent; nothing else, whatever the
// locale. The whole text is read: a DECIMAL longer than a double's digits
// must not lose its magnitude. The short form is read by ParseFloat below.
[[gnu::noinline]] double ParseFloatText(const uint8_t* p, int n) {
    auto invalid = [&] { return EConvertError(Format("'%s' is not a valid floating point value", {Text(p, n)})); };
    int i = 0;
    if (i < n && (p[i] == '-' || p[i] == '+')) ++i;
    int digits = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') ++i, ++digits;
    if (i < n && p[i] == '.') {
        ++i;
        while (i < n && p[i] >= '0' && p[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) throw invalid();
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
        ++i;
        if (i < n && (p[i] == '-' || p[i] == '+')) ++i;
        int expDigits = 0;
        while (i < n && p[i] >= '0' && p[i] <= '9') ++i, ++expDigits;
        if (expDigits == 0) throw invalid();
    }
    if (i != n) throw invalid();
    const char* first = reinterpret_cast<const char*>(p);
    if (*first == '+') ++first;
    double v = 0;
    auto r = std::from_chars(first, reinterpret_cast<const char*>(p) + n, v);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves v alone when the value does not fit a double:
        // a negative exponent or a zero integer part underflows to 0, any
        // other value overflows.
        int k = (p[0] == '-' || p[0] == '+') ? 1 : 0;
        bool zeroInt = true;
        for (; k < n && p[k] >= '0' && p[k] <= '9'; ++k) zeroInt = zeroInt && p[k] == '0';
        bool negExp = false;
        for (int j = 0; j + 1 < n; ++j)
            if ((p[j] == 'e' || p[j] == 'E') && p[j + 1] == '-') negExp = true;
        v = zeroInt || negExp ? 0.0 : HUGE_VAL;
        if (p[0] == '-') v = -v;
    } else if (r.ec != std::errc()) {
        throw invalid();
    }
    return v;
}

// ParseFloatText with its common case inline: sign, up to 15 digits around
// an optional ".", no exponent (every DECIMAL and most DOUBLE texts). The
// mantissa and the power of ten are exact doubles, so one division gives
// the correctly rounded value, the one the full reading gives.
inline double ParseFloat(const uint8_t* p, int n) {
    static const double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9, 1e10,
                                    1e11, 1e12, 1e13, 1e14, 1e15};
    int i = 0;
    bool negative = false;
    if (n > 0 && (p[0] == '-' || p[0] == '+')) negative = p[i++] == '-';
    uint64_t mantissa = 0;
    int digits = 0, places = 0;
    for (unsigned d; i < n && digits <= 15 && (d = DigitValue(p[i])) <= 9; ++i, ++digits) mantissa = mantissa * 10 + d;
    if (i < n && p[i] == '.') {
        int first = ++i;
        for (unsigned d; i < n && digits <= 15 && (d = DigitValue(p[i])) <= 9; ++i, ++digits) mantissa = mantissa * 10 + d;
        places = i - first;
    }
    if (i != n || digits == 0 || digits > 15) return ParseFloatText(p, n);
    double v = double(mantissa) / kPow10[places];
    return negative ? -v : v;
}

// Decimal text as currency: the value x 10000, rounded at the fifth decimal.
int64_t ParseCurrency(const uint8_t* p, int n) {
    int i = 0;
    bool negative = n > 0 && p[0] == '-';
    if (negative || (n > 0 && p[0] == '+')) ++i;
    int64_t v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + (p[i] - '0');
    int places = 0;
    bool roundUp = false;
    if (i < n && p[i] == '.') {
        for (++i; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
            if (places < 4) {
                v = v * 10 + (p[i] - '0');
                ++places;
            } else if (places == 4) {
                roundUp = p[i] >= '5';
                ++places;
            }
        }
    }
    if (i != n) throw EConvertError(Format("'%s' is not a valid BCD value", {Text(p, n)}));
    for (; places < 4; ++places) v *= 10;
    if (roundUp) ++v;
    return negative ? -v : v;
}

// `count` decimal digits as a number, -1 when any is not a digit.
int Digits(const char* p, int count) {
    int v = 0;
    for (int i = 0; i < count; ++i) {
        unsigned d = DigitValue(uint8_t(p[i]));
        if (d > 9) return -1;
        v = v * 10 + int(d);
    }
    return v;
}

// The fraction of a day of a time of day.
double DayTime(int h, int mi, int sec) { return (h * 3600.0 + mi * 60.0 + sec) / 86400.0; }

}  // namespace

// ---------------------------------------------------------------------------

// What fetching does with one column, worked out once per layout.
struct TMySQLRecordset::TColumnPlan {
    int index;       // column of the result (0-based)
    int fieldNo;
    int offset;      // of the value in the record
    int nullAt;      // of the null byte in the record
    int length;      // characters or bytes the field holds
    int scale;
    uint16_t dataType;
    uint8_t mySQLType;
    int rowVersion;  // index into FRowVersions, -1 when not a row-version column
    bool toAnsi;     // 8-bit text of a utf8 session: converted to the ANSI code page
    uint8_t valueSize;  // bytes of an integer value (the type's row)
    TStoreFn store;  // the function of the type's text form
    const TMySQLFieldDesc* desc;
    // The last valid "YYYY-MM-DD" of a DATE or DATETIME column and its day
    // value: the rows of a result often share their date.
    mutable bool hasMemo = false;
    mutable char memoDate[10];
    mutable double memoDay;
};

const TMySQLRecordset::TStoreFn TMySQLRecordset::StoreForms[TextFormCount] = {
    &TMySQLRecordset::StoreUnknown,         // tfNone
    &TMySQLRecordset::StoreString,          // tfString
    &TMySQLRecordset::StoreHeapString,      // tfHeapString
    &TMySQLRecordset::StoreWideString,      // tfWideString
    &TMySQLRecordset::StoreHeapWideString,  // tfHeapWideString
    &TMySQLRecordset::StoreBytes,           // tfBytes
    &TMySQLRecordset::StoreVarBytes,        // tfVarBytes
    &TMySQLRecordset::StoreHeapVarBytes,    // tfHeapVarBytes
    &TMySQLRecordset::StoreBlob,            // tfBlob
    &TMySQLRecordset::StoreMemo,            // tfMemo
    &TMySQLRecordset::StoreWideMemo,        // tfWideMemo
    &TMySQLRecordset::StoreBoolean,         // tfBoolean
    &TMySQLRecordset::StoreInteger,         // tfInteger
    &TMySQLRecordset::StoreFloat,           // tfFloat
    &TMySQLRecordset::StoreBCD,             // tfBCD
    &TMySQLRecordset::StoreFMTBCD,          // tfFMTBCD
    &TMySQLRecordset::StoreDate,            // tfDate
};

// The date form's MySQL types whose text has a shape of its own; DATE and
// DATETIME keep StoreDate.
const TMySQLRecordset::TDateShape TMySQLRecordset::DateShapes[] = {
    {MYSQL_TYPE_TIME, &TMySQLRecordset::StoreTime},
    {MYSQL_TYPE_TIMESTAMP, &TMySQLRecordset::StoreTimestamp},
};

TMySQLRecordset::TMySQLRecordset() : FCommand(std::make_unique<TMySQLCommand>()) {
    FCommand->SetRequestResultSet(true);
    FFetchAll = true;
}

TMySQLRecordset::~TMySQLRecordset() {
    try {
        if (FActive) Close();
        else CloseResult();
    } catch (...) {
    }
    ReleaseFetchConnection();
}

void TMySQLRecordset::SetConnection(TCRConnection* connection) {
    TMySQLConnection* my = nullptr;
    if (connection) {
        my = dynamic_cast<TMySQLConnection*>(connection);
        Assert(my != nullptr, "TMySQLRecordset: the connection is not a TMySQLConnection");
    }
    FConnection = my;
    if (!FFetchConnection) FCommand->SetConnection(my);
}

std::unique_ptr<TCRTablesInfo> TMySQLRecordset::CreateTablesInfo() const { return NewMyTablesInfo(); }

const TNumberedProp<TMySQLRecordset> TMySQLRecordset::MyNumberedProps[] = {
    {.id = prFieldsAsString, .boolMember = &TMySQLRecordset::FFieldsAsString},
    {.id = prNullForZeroDate, .boolMember = &TMySQLRecordset::FNullForZeroDate},
    {.id = prEnableBoolean, .boolMember = &TMySQLRecordset::FEnableBoolean},
    {.id = prCreateConnection, .boolMember = &TMySQLRecordset::FCreateConnection},
    {.id = prBinaryAsString, .boolMember = &TMySQLRecordset::FBinaryAsString},
    // Handed to the command.
    {.id = prCommandTimeout,
     .set = [](TMySQLRecordset& r, const Variant& v) { r.FCommand->SetOption(TMySQLCommand::prCommandTimeout, v); },
     .get = [](const TMySQLRecordset& r, Variant& v) { r.FCommand->GetOption(TMySQLCommand::prCommandTimeout, v); }},
    {.id = prRowsFetched, .get = [](const TMySQLRecordset& r, Variant& v) { v = r.FRowsFetched; }},  // read-only
};

void TMySQLRecordset::SetNumberedValue(int prop, const Variant& value) {
    if (!SetNumberedProp(MyNumberedProps, *this, prop, value)) TCRRecordSet::SetNumberedValue(prop, value);
}

void TMySQLRecordset::GetNumberedValue(int prop, Variant& value) const {
    if (!GetNumberedProp(MyNumberedProps, *this, prop, value)) TCRRecordSet::GetNumberedValue(prop, value);
}

TMySQLConnection& TMySQLRecordset::ResultConnection() const {
    TMySQLConnection* c = FCommand->MySQLConnection();
    Assert(c != nullptr, "TMySQLRecordset: no connection");
    return *c;
}

// ------------------------------------------------------------ open and close

void TMySQLRecordset::ExecuteCommand() {
    Assert(FConnection != nullptr, "TMySQLRecordset: no connection");
    FResultDone = false;
    for (TRowVersion& rv : FRowVersions) rv.maxValue = 0;
    ReleaseFetchConnection();
    if (!FFetchAll && FCreateConnection) {
        // Rows left pending must not block the main connection: they are
        // read over a connection of their own.
        FFetchConnection = std::make_unique<TMySQLConnection>();
        FFetchConnection->Assign(*FConnection);
        FFetchConnection->SetAdditional(true);
        FFetchConnection->Connect(std::string());
        FCommand->SetConnection(FFetchConnection.get());
    } else {
        FCommand->SetConnection(FConnection);
    }
    FCommand->SetRequestResultSet(true);
    FCommand->Execute();
}

void TMySQLRecordset::InternalOpen() {
    try {
        TCRRecordSet::InternalOpen();
    } catch (...) {
        try {
            CloseResult();
        } catch (...) {
        }
        ReleaseFetchConnection();
        throw;
    }
}

void TMySQLRecordset::InternalClose() {
    struct TRelease {
        TMySQLRecordset* self;
        ~TRelease() { self->ReleaseFetchConnection(); }
    } release{this};
    CloseResult();
    FCommand->SetCursorState(csInactive);
}

void TMySQLRecordset::InternalPrepare() {
    if (FFields.Count() == 0) DescribeColumnsOnly();
}

void TMySQLRecordset::FinishResult() {
    TMySQLConnection& conn = ResultConnection();
    TMySQLAPI& api = conn.MySQLAPI();
    MYSQL* session = conn.GetMySQL();
    FResultDone = true;
    FCommand->SetCursorState(csInactive);
    if (std::unique_ptr<MYSQL_RES> result = FCommand->TakeSQLResult()) api.mysql_free_result(std::move(result));
    if (!session) return;
    // Further results of a multi-statement text are read and dropped: left
    // on the wire they would make the connection unusable.
    while (api.mysql_more_results(session)) {
        int r = api.mysql_next_result(session);
        if (r > 0) conn.RaiseSessionError(FCommand->ErrorComponent());
        if (r != 0) break;
        if (std::unique_ptr<MYSQL_RES> next = api.mysql_use_result(session)) api.mysql_free_result(std::move(next));
        if (api.mysql_errno(session) != 0) conn.RaiseSessionError(FCommand->ErrorComponent());
    }
}

void TMySQLRecordset::CloseResult() {
    if (!FCommand->MySQLConnection()) return;
    if (!FFetchConnection) {
        if (FCommand->SQLResult() || !FResultDone) FinishResult();
        return;
    }
    if (!FCommand->SQLResult()) return;
    // Rows over the second connection: a few more are read in case the
    // result is nearly done; otherwise the statement is ended by killing
    // its server thread from the main connection.
    TMySQLAPI& api = FFetchConnection->MySQLAPI();
    MYSQL_RES* result = FCommand->SQLResult();
    bool atEnd = false;
    for (int i = 0; i < FFetchRows && !atEnd; ++i) atEnd = api.mysql_fetch_row(result) == nullptr;
    if (atEnd && api.mysql_errno(FFetchConnection->GetMySQL()) == 0) {
        FinishResult();
        return;
    }
    uint32_t id = api.mysql_thread_id(FFetchConnection->GetMySQL());
    try {
        FConnection->RunSessionStatement("KILL " + std::to_string(id));
    } catch (...) {
        // The statement may have ended meanwhile; the connection goes anyway.
    }
    try {
        api.mysql_free_result(FCommand->TakeSQLResult());
    } catch (...) {
    }
    FResultDone = true;
    FCommand->SetCursorState(csInactive);
}

void TMySQLRecordset::ReleaseFetchConnection() {
    if (!FFetchConnection) return;
    FCommand->SetConnection(FConnection);
    FFetchConnection->Disconnect();
    FFetchConnection.reset();
}

// ------------------------------------------------------------ metadata only

std::string TMySQLRecordset::MetadataSQL(const std::string& sql) {
    TMyParser parser(sql);
    parser.SetOmitBlank(true);
    parser.SetOmitComment(true);
    parser.SetQuotedString(true);
    parser.SetDecSeparator('.');
    std::string lexeme;
    int depth = 0;
    size_t clauseAt = std::string::npos;
    size_t semicolonAt = std::string::npos;
    for (;;) {
        int code = parser.NextLexeme(lexeme);
        if (code == lcEnd) break;
        semicolonAt = std::string::npos;  // only a trailing ";" counts
        if (lexeme == "(") ++depth;
        if (lexeme == ")") --depth;
        if (depth != 0) continue;
        if (code == lxLIMIT) {
            // LIMIT n, LIMIT offset, n and LIMIT n OFFSET m all become a
            // limit of 0 rows.
            size_t from = std::string::npos, to = std::string::npos;
            if (parser.NextLexeme(lexeme) == lcEnd) break;
            from = parser.LexemePos();
            to = from + parser.LexemeLength();
            int next = parser.NextLexeme(lexeme);
            if (next == lxComma && parser.NextLexeme(lexeme) != lcEnd) to = parser.LexemePos() + parser.LexemeLength();
            return sql.substr(0, from) + "0" + sql.substr(to);
        }
        if ((code == lxPROCEDURE || code == lxFOR || code == lxLOCK) && clauseAt == std::string::npos)
            clauseAt = parser.LexemePos();
        if (code == lxSemicolon) semicolonAt = parser.LexemePos();
    }
    if (clauseAt != std::string::npos) return sql.substr(0, clauseAt) + "LIMIT 0 " + sql.substr(clauseAt);
    if (semicolonAt != std::string::npos) return sql.substr(0, semicolonAt) + " LIMIT 0 " + sql.substr(semicolonAt);
    return sql + " LIMIT 0";
}

void TMySQLRecordset::DescribeColumnsOnly() {
    Assert(FConnection != nullptr, "TMySQLRecordset: no connection");
    const std::string parsed = FCommand->ParsedSQL();
    const std::vector<int> positions = FCommand->ParamPositions();
    FCommand->AssignParsedSQL(MetadataSQL(parsed), {});
    struct TRestore {
        TMySQLCommand* cmd;
        const std::string& parsed;
        const std::vector<int>& positions;
        ~TRestore() { cmd->AssignParsedSQL(parsed, positions); }
    } restore{FCommand.get(), parsed, positions};
    FCommand->SetConnection(FConnection);
    FCommand->SetRequestResultSet(true);
    FResultDone = false;
    FCommand->Execute();
    try {
        InitFields();
    } catch (...) {
        try {
            FinishResult();
        } catch (...) {
        }
        throw;
    }
    FinishResult();
}

// ------------------------------------------------------------ columns

namespace {

// The other storage forms of a text or byte type: as UTF-16 for a Unicode
// session, as a memo when long strings are off, in the string heap unless
// flat buffers are on. A type without a row keeps its form.
struct TStorageForms {
    uint16_t type, wide, memo, heap;
};
constexpr TStorageForms kStorageForms[] = {
    {itString, itWideString, itMemo, itHeapString},
    {itWideString, itWideString, itWideMemo, itHeapWideString},
    {itMemo, itWideMemo, itMemo, itMemo},
    {itBytes, itBytes, itBytes, itHeapVarBytes},
    {itVarBytes, itVarBytes, itVarBytes, itHeapVarBytes},
};

TStorageForms FormsOf(uint16_t type) {
    for (const TStorageForms& f : kStorageForms)
        if (f.type == type) return f;
    return {type, type, type, type};
}

}  // namespace

uint16_t TMySQLRecordset::MapType(const TMYSQL_FIELD& field, int charLength) const {
    const TMySQLConnection& conn = *FCommand->MySQLConnection();
    const uint8_t t = field.Type;
    const bool isUnsigned = (field.Flags & UNSIGNED_FLAG) != 0;
    const bool isBinary = (field.Flags & BINARY_FLAG) && field.CharsetNr == kBinaryCharset;

    const TMyTypeMapEntry* entry = nullptr;
    for (const TMyTypeMapEntry& e : kMyTypeMap)
        if (t >= e.first && t <= e.last) entry = &e;
    Assert(entry != nullptr && entry->rule != mrUnknown,
           ("Unknown MySQL datatype (" + std::to_string(t) + ")").c_str());

    uint16_t type = entry->type;
    switch (entry->rule) {
    case mrPlain: break;
    case mrDecimal: {
        bool bcd = FCommand->EnableBCD() || conn.EnableBCD();
        bool fmtBcd = FCommand->EnableFMTBCD() || conn.EnableFMTBCD();
        if (conn.DecimalMapping()) {
            bool fits = field.Length - (field.Scale > 0 ? 1 : 0) - 1 <= 14 && field.Scale <= 4;
            type = bcd && fits ? itBCD : fmtBcd ? itFMTBCD : itFloat;
        } else {
            type = fmtBcd ? itFMTBCD : bcd ? itBCD : itFloat;
        }
        break;
    }
    case mrTiny:
        type = field.Length == 1 && FEnableBoolean ? itBoolean : isUnsigned ? itUInt8 : itInt8;
        break;
    case mrUnsigned: type = isUnsigned ? entry->altType : entry->type; break;
    case mrOptimized12: type = conn.OptimizedBigint() && field.Length < 12 ? entry->altType : entry->type; break;
    case mrOptimized32: type = conn.OptimizedBigint() && field.Length < 32 ? entry->altType : entry->type; break;
    case mrBinaryString: type = isBinary && !FBinaryAsString ? entry->altType : entry->type; break;
    case mrBlob: type = isBinary ? entry->altType : entry->type; break;
    case mrUnknown: break;
    }

    const bool asString = FFieldsAsString && !IsBlobType(t);
    if (asString) type = itString;
    // A long text expression (no table) arrives as VAR_STRING of the
    // greatest length: it is a memo.
    if (t == MYSQL_TYPE_VAR_STRING && field.Length == 65535 && field.Table.empty())
        type = isBinary ? itBlob : itMemo;
    // Binary string data (character set 63) is not UTF-8: it stays 8-bit.
    if (conn.UseUnicode() && !asString && !IsBinaryString(field)) type = FormsOf(type).wide;
    if (!FLongStrings && charLength > 256) type = FormsOf(type).memo;
    if (charLength == 0 || (charLength >= 32 && !FFlatBuffers)) type = FormsOf(type).heap;
    return type;
}

void TMySQLRecordset::DescribeColumn(const TMYSQL_FIELD& field, int index, bool isShow, TMySQLFieldDesc& d) {
    const TMySQLConnection& conn = *FCommand->MySQLConnection();
    const bool unicode = conn.UseUnicode();
    auto name = [&](const std::string& s) { return unicode && !AnsiCodePageIsUtf8() ? Utf8ToAnsi(s) : s; };
    const uint8_t t = field.Type;

    d.name = name(field.Name);
    d.baseName = name(field.OrgName);
    d.fieldNo = uint16_t(index + 1);
    d.baseFieldNo = uint16_t(index);
    if (!field.Table.empty()) {
        TCRTablesInfo& tables = TablesInfo();
        const TSQLInfo& info = FCommand->SQLInfo();
        std::string alias = info.NormalizeObjectName(name(field.Table));
        int i = tables.FindByName(alias);
        if (i < 0) i = tables.FindByAlias(alias);
        if (i < 0) {
            TCRTableInfo* ti = tables.Add();
            ti->SetTableName(info.NormalizeObjectName(name(field.OrgTable.empty() ? field.Table : field.OrgTable)));
            ti->SetTableAlias(alias);
            i = ti->Index();
        }
        d.tableInfo = tables[i];
    }

    int length = field.Length;
    if (unicode && IsCharLengthType(t) && field.CharsetNr != kBinaryCharset && !isShow &&
        !(field.OrgTable.empty() && field.Length == 1023))
        length /= 3;
    d.precision = length;
    if ((t == MYSQL_TYPE_DECIMAL || t == MYSQL_TYPE_NEWDECIMAL) && field.Scale == 0) --d.precision;
    d.scale = uint16_t(field.Scale);
    d.dbType = t;
    d.subDataType = int16_t(t);
    d.dbLength = field.Length;
    d.dbScale = field.Scale;
    d.mySQLType = t;

    d.dataType = MapType(field, length);
    d.fixed = t == MYSQL_TYPE_STRING;
    d.length = uint16_t(DataTypeLength(d.dataType, length, d.precision));
    d.size = DataTypeSize(d.dataType, d.length);

    const uint32_t flags = uint32_t(field.Flags);
    d.readOnly = t == MYSQL_TYPE_NULL;
    d.autoIncrement = (flags & AUTO_INCREMENT_FLAG) != 0;
    d.isTimestamp = (flags & TIMESTAMP_FLAG) != 0;
    d.required = (flags & NOT_NULL_FLAG) && !d.autoIncrement && !d.isTimestamp && t != MYSQL_TYPE_TIMESTAMP;
    d.isKey = (flags & (PRI_KEY_FLAG | UNIQUE_KEY_FLAG | MULTIPLE_KEY_FLAG | kPartKeyFlag)) != 0;
    d.isPrimary = (flags & PRI_KEY_FLAG) != 0;
    d.isUnsigned = (flags & UNSIGNED_FLAG) != 0;
    d.isBinary = (flags & BINARY_FLAG) != 0;
    d.charsetNr = field.CharsetNr;

    if (t == MYSQL_TYPE_TIMESTAMP && d.tableInfo) {
        TRowVersion* rv = nullptr;
        for (TRowVersion& r : FRowVersions)
            if (r.table == d.tableInfo) rv = &r;
        if (!rv) FRowVersions.push_back({d.tableInfo, &d, 0});
        else if (d.isTimestamp) rv->field = &d;
    }
}

void TMySQLRecordset::CreateFieldDescs() {
    FRowVersions.clear();
    MYSQL_RES* result = FCommand->SQLResult();
    if (!result) return;  // no result set: the fetch says so
    TMySQLConnection& conn = ResultConnection();
    TMySQLAPI& api = conn.MySQLAPI();

    // A SHOW statement reports its lengths in characters already.
    bool isShow = false;
    {
        TMyParser parser(FCommand->ParsedSQL());
        std::string lexeme;
        isShow = parser.NextLexeme(lexeme) == lxSHOW;
    }

    TCRTablesInfo& tables = TablesInfo();
    tables.Clear();
    tables.BeginUpdate();
    try {
        unsigned n = api.mysql_num_fields(result);
        TMYSQL_FIELD field;
        for (unsigned i = 0; i < n; ++i) {
            api.FetchField(result, i, field, conn.UseUnicode());
            auto desc = std::make_unique<TMySQLFieldDesc>();
            DescribeColumn(field, int(i), isShow, *desc);
            FFields.Add(std::move(desc));
        }
    } catch (...) {
        tables.EndUpdate();
        throw;
    }
    tables.EndUpdate();

    TMySelectScan scan = ParseSelectTables(FCommand->ParsedSQL(), tables, conn.Database(), conn.ServerMajor(),
                                           [this](TMyTableInfo& view) {
                                               for (int i = 0; i < FFields.Count(); ++i) {
                                                   auto* d = static_cast<TMySQLFieldDesc*>(FFields[i]);
                                                   if (d->tableInfo == &view) d->baseName = d->name;
                                               }
                                           });
    if (scan.isShowColumns) {
        for (int i = 0; i < FFields.Count(); ++i) {
            TFieldDesc* d = FFields[i];
            if (d->name != "Type" || !IsStringDataType(d->dataType)) continue;
            const TStorageForms forms = FormsOf(IsWideStringDataType(d->dataType) ? itWideString : itString);
            d->dataType = !FLongStrings ? forms.memo : FFlatBuffers ? forms.type : forms.heap;
            d->length = uint16_t(DataTypeLength(d->dataType, 256, 0));
            d->size = DataTypeSize(d->dataType, d->length);
        }
    }
}

TMySQLFieldDesc* TMySQLRecordset::RowVersionField(const TCRTableInfo* table) const {
    for (const TRowVersion& r : FRowVersions)
        if (r.table == table) return r.field;
    return nullptr;
}

double TMySQLRecordset::MaxTimestamp(const TCRTableInfo* table) const {
    for (const TRowVersion& r : FRowVersions)
        if (r.table == table) return r.maxValue;
    return 0;
}

// ------------------------------------------------------------ fetch

void TMySQLRecordset::FieldsLaidOut() {
    TCRRecordSet::FieldsLaidOut();
    MakePlan();
}

void TMySQLRecordset::MakePlan() {
    FPlan.clear();
    for (int i = 0; i < FFields.Count(); ++i) {
        auto* d = static_cast<const TMySQLFieldDesc*>(FFields[i]);
        if (d->kind != fdkData || d->parentField) continue;
        TColumnPlan c;
        c.index = d->baseFieldNo;
        c.fieldNo = d->fieldNo;
        c.offset = d->offset;
        c.nullAt = FDataSize + d->fieldNo - 1;
        c.length = d->length;
        c.scale = d->scale;
        c.dataType = d->dataType;
        c.mySQLType = d->mySQLType;
        c.desc = d;
        const TDataTypeInfo& type = DataTypeInfo(d->dataType);
        c.valueSize = type.valueSize;
        c.store = StoreForms[type.textForm];
        if (type.textForm == tfDate)
            for (const TDateShape& shape : DateShapes)
                if (d->mySQLType == shape.mySQLType) c.store = shape.store;
        c.rowVersion = -1;
        const bool unicode = FCommand->MySQLConnection() && FCommand->MySQLConnection()->UseUnicode();
        c.toAnsi = unicode && !AnsiCodePageIsUtf8() && d->charsetNr != kBinaryCharset;
        // Memo text that needs no conversion is stored as the bytes came.
        if ((type.textForm == tfMemo && !c.toAnsi) || (type.textForm == tfWideMemo && !unicode))
            c.store = &TMySQLRecordset::StoreBlob;
        for (size_t k = 0; k < FRowVersions.size(); ++k)
            if (d->mySQLType == MYSQL_TYPE_TIMESTAMP && FRowVersions[k].table == d->tableInfo) c.rowVersion = int(k);
        FPlan.push_back(c);
    }
}

void TMySQLRecordset::FetchBlock(TBlockHeader* block, int maxRows, int& rowsRead) {
    rowsRead = 0;
    if (!FCommand->SQLResult()) {
        if (FResultDone) return;
        FinishResult();
        throw EDatabaseError("Query must return exactly result set - use Execute");
    }
    TMySQLConnection& conn = ResultConnection();
    TMySQLAPI& api = conn.MySQLAPI();
    MYSQL* session = conn.GetMySQL();
    MYSQL_RES* result = FCommand->SQLResult();
    if (!session) {
        // The connection was closed under a pending result.
        FinishResult();
        throw EMyError(CR_SERVER_LOST, ClientErrorText(CR_SERVER_LOST), FCommand->ErrorComponent());
    }
    const bool complex = FHasComplexFields;
    while (rowsRead < maxRows) {
        MYSQL_ROW row = api.mysql_fetch_row(result);
        if (!row) {
            if (api.mysql_errno(session) != 0) {
                // The error is raised from the session before the result is
                // freed (freeing may read further packets).
                std::unique_ptr<MYSQL_RES> failed = FCommand->TakeSQLResult();
                FResultDone = true;
                FCommand->SetCursorState(csInactive);
                try {
                    conn.RaiseSessionError(FCommand->ErrorComponent());
                } catch (...) {
                    try {
                        api.mysql_free_result(std::move(failed));
                    } catch (...) {
                    }
                    throw;
                }
            }
            FinishResult();
            break;
        }
        uint8_t* rec = BlockRecord(block, rowsRead);
        InitRecord(rec);
        ++rowsRead;
        const TMySqlBinds& binds = *row;
        const uint8_t* buffer = binds.Buffer();
        for (const TColumnPlan& col : FPlan) {
            const TMySqlBind& b = binds[col.index];
            if (b.IsNull) {
                if (complex && IsBlobDataType(col.dataType)) CreateComplexField(rec, *col.desc);
                continue;
            }
            (this->*col.store)(col, buffer + b.Offset, b.Length, rec);
        }
    }
}

void TMySQLRecordset::StoreUnknown(const TColumnPlan& col, const uint8_t*, int, uint8_t*) {
    Assert(false, ("Unknown data type " + std::to_string(col.dataType)).c_str());
}

void TMySQLRecordset::StoreString(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    uint8_t* dst = rec + col.offset;
    if (col.toAnsi) {
        // Text of a utf8 session kept as 8-bit text: in the ANSI code page.
        std::string ansi = Utf8ToAnsi(std::string_view(reinterpret_cast<const char*>(p), size_t(n)));
        size_t k = std::min(ansi.size(), size_t(col.length));
        std::memcpy(dst, ansi.data(), k);
        dst[k] = 0;
    } else {
        // Cut to the field: a utf8 value can hold more bytes than the
        // field has characters.
        size_t k = std::min(size_t(n), size_t(col.length));
        std::memcpy(dst, p, k);
        dst[k] = 0;
    }
    rec[col.nullAt] = 0;
}

void TMySQLRecordset::StoreHeapString(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    std::string_view text(reinterpret_cast<const char*>(p), size_t(n));
    std::string ansi;
    if (col.toAnsi) {
        ansi = Utf8ToAnsi(text);
        text = ansi;
    }
    SetHeapRef(*col.desc, rec, StringHeap().AllocStr(text));
    rec[col.nullAt] = 0;
}

void TMySQLRecordset::StoreWideString(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    uint8_t* dst = rec + col.offset;
    size_t k = DecodeUtf8(p, size_t(n), dst, size_t(col.length));
    dst[2 * k] = dst[2 * k + 1] = 0;
    rec[col.nullAt] = 0;
}

void TMySQLRecordset::StoreHeapWideString(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    THeapRef ref;
    if (AsciiPrefix(p, size_t(n)) == size_t(n)) {
        // Plain ASCII: widened straight into a piece of the exact size.
        TStringHeap::TPiece piece = StringHeap().NewPiece((n + 1) * 2);
        WidenAscii(p, size_t(n), piece.data);
        piece.data[2 * n] = piece.data[2 * n + 1] = 0;
        ref = piece.ref;
    } else {
        if (FScratch.size() < size_t(n)) FScratch.resize(size_t(n));
        size_t k = DecodeUtf8(p, size_t(n), reinterpret_cast<uint8_t*>(FScratch.data()), size_t(n));
        ref = StringHeap().AllocWideStr(std::u16string_view(FScratch.data(), k));
    }
    SetHeapRef(*col.desc, rec, ref);
    rec[col.nullAt] = 0;
}

void TMySQLRecordset::StoreBytes(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    uint8_t* dst = rec + col.offset;
    size_t k = std::min(size_t(n), size_t(col.length));
    std::memcpy(dst, p, k);
    std::memset(dst + k, 0, size_t(col.length) + 1 - k);
    rec[col.nullAt] = 0;
}

void TMySQLRecordset::StoreVarBytes(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    uint8_t* dst = rec + col.offset;
    uint16_t k = uint16_t(std::min(n, col.length));
    std::memcpy(dst, &k, 2);
    std::memcpy(dst + 2, p, k);
    rec[col.nullAt] = 0;
}

void TMySQLRecordset::StoreHeapVarBytes(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    uint16_t k = uint16_t(std::min(n, 65535));
    TStringHeap::TPiece piece = StringHeap().NewPiece(k + 2);
    std::memcpy(piece.data, &k, 2);
    std::memcpy(piece.data + 2, p, k);
    SetHeapRef(*col.desc, rec, piece.ref);
    rec[col.nullAt] = 0;
}

// A new blob object for the column's value, filled by fill, then marked
// unchanged.
template <class Fill>
void TMySQLRecordset::StoreInNewBlob(const TColumnPlan& col, uint8_t* rec, Fill&& fill) {
    CreateComplexField(rec, *col.desc);
    TBlob* blob = static_cast<TBlob*>(GetFieldRef(*col.desc, rec));
    fill(*blob);
    blob->SetModified(false);
    rec[col.nullAt] = 0;
}

// The bytes as they came (a compressible blob takes them as its stored form).
void TMySQLRecordset::WriteBlobBytes(TBlob& blob, const uint8_t* p, int n) {
    if (auto* packed = dynamic_cast<TCompressedBlob*>(&blob))
        packed->SetStoredBytes(std::vector<uint8_t>(p, p + n));
    else if (n)
        blob.Write(0, size_t(n), p);
}

void TMySQLRecordset::StoreBlob(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    StoreInNewBlob(col, rec, [&](TBlob& blob) { WriteBlobBytes(blob, p, n); });
}

// 8-bit text of a UTF-8 session in another ANSI code page: converted.
// (Memo text needing no conversion goes to StoreBlob.)
void TMySQLRecordset::StoreMemo(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    StoreInNewBlob(col, rec, [&](TBlob& blob) {
        blob.SetAsString(Utf8ToAnsi(std::string_view(reinterpret_cast<const char*>(p), size_t(n))));
    });
}

// UTF-16 text of a Unicode session: decoded from UTF-8. (Without Unicode
// the bytes go to StoreBlob as they came.)
void TMySQLRecordset::StoreWideMemo(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    StoreInNewBlob(col, rec, [&](TBlob& blob) {
        if (FScratch.size() < size_t(n)) FScratch.resize(size_t(n));
        size_t k = DecodeUtf8(p, size_t(n), reinterpret_cast<uint8_t*>(FScratch.data()), size_t(n));
        if (k) blob.Write(0, k * 2, FScratch.data());
    });
}

void TMySQLRecordset::StoreBoolean(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    bool v = col.mySQLType == MYSQL_TYPE_BIT ? n > 0 && p[n - 1] != 0 : ParseInteger(p, n) != 0;
    int16_t w = v ? 1 : 0;
    std::memcpy(rec + col.offset, &w, 2);
    rec[col.nullAt] = 0;
}

void TMySQLRecordset::StoreInteger(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    int64_t v = col.mySQLType == MYSQL_TYPE_BIT ? int64_t(ParseBits(p, n)) : ParseInteger(p, n);
    uint8_t* dst = rec + col.offset;
    // The low valueSize bytes of the number (little-endian); an 8-bit value
    // fills the first byte of its 2-byte slot.
    switch (col.valueSize) {
    case 1: dst[0] = uint8_t(v); dst[1] = 0; break;
    case 2: { uint16_t x = uint16_t(v); std::memcpy(dst, &x, 2); break; }
    case 4: { uint32_t x = uint32_t(v); std::memcpy(dst, &x, 4); break; }
    default: std::memcpy(dst, &v, 8);
    }
    rec[col.nullAt] = 0;
}

void TMySQLRecordset::StoreFloat(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    double v = ParseFloat(p, n);
    std::memcpy(rec + col.offset, &v, 8);
    rec[col.nullAt] = 0;
}

void TMySQLRecordset::StoreBCD(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    int64_t v = ParseCurrency(p, n);
    std::memcpy(rec + col.offset, &v, 8);
    rec[col.nullAt] = 0;
}

void TMySQLRecordset::StoreFMTBCD(const TColumnPlan& col, const uint8_t* p, int n, uint8_t* rec) {
    TBcd in, out;
    int precision = std::min(std::max(col.length, 1), int(MaxFMTBcdDigits));
    if (!TryStrToBcd(std::string_view(reinterpret_cast<const char*>(p), size_t(n)), in) ||
        !NormalizeBcd(in, out, precision, std::min(col.scale, precision)))
        throw EConvertError(Format("'%s' is not a valid BCD value", {Text(p, n)}));
    std::memcpy(rec + col.offset, &out, sizeof out);
    rec[col.nullAt] = 0;
}

// DATE: YYYY-MM-DD; DATETIME adds HH:MM:SS at 11.
void TMySQLRecordset::StoreDate(const TColumnPlan& col, const uint8_t* text, int n, uint8_t* rec) {
    const char* s = reinterpret_cast<const char*>(text);
    double value = 0;
    bool valid = false;
    if (n >= 10) {
        if (col.hasMemo && std::memcmp(s, col.memoDate, 10) == 0) {
            value = col.memoDay;
            valid = true;
        } else if (TryEncodeDate(Digits(s, 4), Digits(s + 5, 2), Digits(s + 8, 2), value)) {
            std::memcpy(col.memoDate, s, 10);
            col.memoDay = value;
            col.hasMemo = true;
            valid = true;
        }
    }
    if (valid && col.mySQLType == MYSQL_TYPE_DATETIME && n >= 19) {
        int h = Digits(s + 11, 2), mi = Digits(s + 14, 2), sec = Digits(s + 17, 2);
        if (h < 0 || mi < 0 || sec < 0) valid = false;
        else value = ComposeDateTime(value, DayTime(h, mi, sec));
    }
    FinishDate(col, valid, value, rec);
}

void TMySQLRecordset::StoreTime(const TColumnPlan& col, const uint8_t* text, int n, uint8_t* rec) {
    const char* s = reinterpret_cast<const char*>(text);
    const char* colon = static_cast<const char*>(std::memchr(s, ':', size_t(std::min(n, 5))));
    const TMySQLFieldDesc& d = *col.desc;
    auto wrong = [&] {
        return EConvertError(Format("Wrong time format. Field %s, value %s", {d.name, std::string(s, size_t(n))}));
    };
    if (!colon) throw wrong();
    int at = int(colon - s);
    bool negative = n > 0 && s[0] == '-';
    int hours = Digits(s + (negative ? 1 : 0), at - (negative ? 1 : 0));
    int minutes = at + 3 <= n ? Digits(s + at + 1, 2) : -1;
    int seconds = at + 6 <= n ? Digits(s + at + 4, 2) : -1;
    if (hours < 0 || minutes < 0 || seconds < 0) throw wrong();
    double value = hours / 24.0 + (minutes * 60 + seconds) / 86400.0;
    if (negative) value = -value;
    FinishDate(col, true, value, rec);
}

void TMySQLRecordset::StoreTimestamp(const TColumnPlan& col, const uint8_t* text, int n, uint8_t* rec) {
    // Old servers send TIMESTAMP in the compact form of its display
    // length; current ones as "YYYY-MM-DD HH:MM:SS", with a fraction
    // when the column has one.
    const char* s = reinterpret_cast<const char*>(text);
    auto year2 = [](int yy) { return yy < 70 ? 2000 + yy : 1900 + yy; };
    int y = 0, m = 0, d = 0, h = 0, mi = 0, sec = 0;
    int len = col.desc->length;
    bool parsed = true;
    switch (len) {
    case 2: y = year2(Digits(s, 2)); m = d = 1; break;
    case 4: y = year2(Digits(s, 2)); m = Digits(s + 2, 2); d = 1; break;
    case 6: y = year2(Digits(s, 2)); m = Digits(s + 2, 2); d = Digits(s + 4, 2); break;
    case 8: y = Digits(s, 4); m = Digits(s + 4, 2); d = Digits(s + 6, 2); break;
    case 10: y = year2(Digits(s, 2)); m = Digits(s + 2, 2); d = Digits(s + 4, 2);
             h = Digits(s + 6, 2); mi = Digits(s + 8, 2); break;
    case 12: y = year2(Digits(s, 2)); m = Digits(s + 2, 2); d = Digits(s + 4, 2);
             h = Digits(s + 6, 2); mi = Digits(s + 8, 2); sec = Digits(s + 10, 2); break;
    case 14: y = Digits(s, 4); m = Digits(s + 4, 2); d = Digits(s + 6, 2);
             h = Digits(s + 8, 2); mi = Digits(s + 10, 2); sec = Digits(s + 12, 2); break;
    default:
        Assert(len >= 19 && len <= 26,
               ("Invalid FIELD_TYPE_TIMESTAMP Field.Length (" + std::to_string(len) + ")").c_str());
        parsed = n >= 19;
        if (parsed) {
            y = Digits(s, 4); m = Digits(s + 5, 2); d = Digits(s + 8, 2);
            h = Digits(s + 11, 2); mi = Digits(s + 14, 2); sec = Digits(s + 17, 2);
        }
    }
    double value = 0;
    bool valid = false;
    if (parsed && n >= (len < 19 ? len : 19) && TryEncodeDate(y, m, d, value) && h >= 0 && mi >= 0 && sec >= 0) {
        value = ComposeDateTime(value, DayTime(h, mi, sec));
        valid = true;
    }
    FinishDate(col, valid, value, rec);
}

void TMySQLRecordset::FinishDate(const TColumnPlan& col, bool valid, double value, uint8_t* rec) {
    if (!valid) {
        // A date the calendar does not know, 0000-00-00 above all.
        if (FNullForZeroDate) return;
        value = 0;
    } else if (value == 0 && FCommand->MySQLConnection()->NullForZeroBaseDate()) {
        return;
    }
    std::memcpy(rec + col.offset, &value, 8);
    rec[col.nullAt] = 0;
    if (col.rowVersion >= 0 && value > FRowVersions[size_t(col.rowVersion)].maxValue)
        FRowVersions[size_t(col.rowVersion)].maxValue = value;
}

}  // namespace orvane
