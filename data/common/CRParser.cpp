/*
 * Splits text into lexemes driven by a table of byte classes, with keyword and symbol lists
 * searched by binary search over ASCII case-folded text. NextLexeme first returns or skips blanks
 * and comments, according to FOmitBlank and FOmitComment. It then classifies the next lexeme by
 * the class of its first byte: quoted string or identifier, longest known symbol, identifier or
 * keyword, or number. Consume advances the position while tracking line and column. Each call
 * records where the lexeme lies and where the previous two calls started. TSQLParser swaps in SQL
 * classes, keywords, symbols, clause codes, "--" comments and a fixed '.' decimal separator.
 */
#include "data/common/CRParser.h"

#include <algorithm>
#include <clocale>
#include <cstdio>

namespace orvane {

namespace {

// Only ASCII lowercase letters are folded; bytes of 128 and above compare unchanged.
inline unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

int CompareFolded(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // When one word is a prefix of the other, the shorter sorts first, so "AS" comes before "ASC".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

const std::vector<TLexemeEntry> SQLKeywords = {
    {"ALL", lxALL},         {"AND", lxAND},           {"AS", lxAS},
    {"BEGIN", lxBEGIN},     {"BY", lxBY},             {"COMMIT", lxCOMMIT},
    {"DELETE", lxDELETE},   {"DISTINCT", lxDISTINCT}, {"END", lxEND},
    {"EXECUTE", lxEXECUTE}, {"FETCH", lxFETCH},       {"FOR", lxFOR},
    {"FROM", lxFROM},       {"FULL", lxFULL},         {"GROUP", lxGROUP},
    {"HAVING", lxHAVING},   {"INNER", lxINNER},       {"INSERT", lxINSERT},
    {"INTO", lxINTO},       {"IS", lxIS},             {"JOIN", lxJOIN},
    {"LEFT", lxLEFT},       {"LIMIT", lxLIMIT},       {"LOCK", lxLOCK},
    {"MINUS", lxMINUS},     {"NOT", lxNOT},           {"OFFSET", lxOFFSET},
    {"ON", lxON},           {"OR", lxOR},             {"ORDER", lxORDER},
    {"OUTER", lxOUTER},     {"RELEASE", lxRELEASE},   {"RETURNING", lxRETURNING},
    {"RIGHT", lxRIGHT},     {"ROLLBACK", lxROLLBACK}, {"SAVEPOINT", lxSAVEPOINT},
    {"SELECT", lxSELECT},   {"SET", lxSET},           {"TO", lxTO},
    {"TRANSACTION", lxTRANSACTION}, {"UNION", lxUNION}, {"UPDATE", lxUPDATE},
    {"WHERE", lxWHERE},     {"WITH", lxWITH},
};

const std::vector<TLexemeEntry> SQLSymbolEntries = {
    {"*", lxAsterisk}, {"=", lxEqual}, {":", lxColon}, {",", lxComma},
    {".", lxPoint},    {"/", lxSlash}, {";", lxSemicolon},
};

// The plain parser gets an empty clause list, and TSQLParser gets the SQLClauses codes.
const std::vector<int> NoClauses;
const std::vector<int> SQLClauses = {lxWHERE, lxGROUP, lxHAVING, lxUNION, lxMINUS, lxORDER};

// In the plain parser both kinds of quote delimit strings, and no character delimits identifiers.
const TCharClasses ParserClasses = MakeCharClasses("", "\"'", "");
// In SQL, '#' and '$' count as letters, so a$b is one identifier; double quotes delimit
// identifiers.
const TCharClasses SQLParserClasses = MakeCharClasses("#$", "'", "\"");

char LocaleDecimalSeparator() {
    const std::lconv* lc = std::localeconv();
    // This falls back to '.' when the locale gives no decimal point. Under a locale whose
    // separator is ',', "1,5" lexes as one number.
    return (lc && lc->decimal_point && lc->decimal_point[0]) ? lc->decimal_point[0] : '.';
}

}  // namespace

// ---------------------------------------------------------------------------

TLexemeList::TLexemeList(std::initializer_list<std::vector<TLexemeEntry>> parts) {
    for (const auto& part : parts) FEntries.insert(FEntries.end(), part.begin(), part.end());
    // Duplicate entries are kept, and lower_bound finds the first of them.
    std::sort(FEntries.begin(), FEntries.end(),
              [](const TLexemeEntry& a, const TLexemeEntry& b) { return CompareFolded(a.text, b.text) < 0; });
    // FMaxLength lets Find reject longer words without searching, and it bounds the run of symbols
    // in NextLexeme.
    for (const TLexemeEntry& e : FEntries) FMaxLength = std::max(FMaxLength, std::string_view(e.text).size());
}

int TLexemeList::Find(std::string_view word) const {
    // Code 0 means the word was not found.
    if (word.size() > FMaxLength) return 0;
    auto it = std::lower_bound(FEntries.begin(), FEntries.end(), word, [](const TLexemeEntry& e, std::string_view w) {
        return CompareFolded(e.text, w) < 0;
    });
    return (it != FEntries.end() && CompareFolded(it->text, word) == 0) ? it->code : 0;
}

TCharClasses MakeCharClasses(std::string_view extraLetters, std::string_view stringQuotes,
                             std::string_view identQuotes) {
    TCharClasses t{};
    for (int c = 0; c < 256; ++c) {
        uint8_t k = 0;
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') k |= ccBlank;
        // Every byte of 128 or above counts as a letter, so non-ASCII bytes stay inside
        // identifiers; '_' is not a letter here and NextLexeme handles it on its own.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128) k |= ccLetter;
        if (c >= '0' && c <= '9') k |= ccDigit;
        if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
            (c >= 123 && c <= 126))
            k |= ccSymbol;
        t[size_t(c)] = k;
    }
    // These classes are OR-ed onto the base ones, so a character can be both a symbol and a quote;
    // NextLexeme tests for quotes first.
    for (char c : extraLetters) t[uint8_t(c)] |= ccLetter;
    for (char c : stringQuotes) t[uint8_t(c)] |= ccStringQuote;
    for (char c : identQuotes) t[uint8_t(c)] |= ccIdentQuote;
    return t;
}

const std::vector<TLexemeEntry>& SQLKeywordEntries() { return SQLKeywords; }

const TLexemeList& SQLSymbols() {
    // The list is built once, on the first call.
    static const TLexemeList list{SQLSymbolEntries};
    return list;
}

// ---------------------------------------------------------------------------
// TParser

TParser::TParser(std::string text)
    : FCharClasses(&ParserClasses),
      FClauseCodes(&NoClauses),
      FDecSeparator(LocaleDecimalSeparator()),
      FText(std::move(text)) {}

bool TParser::IsLineComment(size_t i) const {
    const std::string& t = FText;
    size_t n = t.size();
    switch (FLineComment) {
    case lkSlashSlash: return t[i] == '/' && i + 1 < n && t[i + 1] == '/';
    case lkDashDash: return t[i] == '-' && i + 1 < n && t[i + 1] == '-';
    // '#' always opens a comment, but "--" does so only when a blank byte follows it, so "--x" is
    // not a comment.
    case lkMySQL:
        // The server opens a comment with "--" only when a blank follows.
        return t[i] == '#' || (t[i] == '-' && i + 2 < n && t[i + 1] == '-' &&
                               ((*FCharClasses)[uint8_t(t[i + 2])] & ccBlank));
    }
    return false;
}

void TParser::Consume(size_t to) {
    for (; FPos < to; ++FPos) {
        char c = FText[FPos];
        // CRLF counts as a single line break, because the '\r' before '\n' is skipped; a lone '\r'
        // is a break of its own.
        if (c == '\n' || (c == '\r' && !(FPos + 1 < FText.size() && FText[FPos + 1] == '\n'))) {
            ++FCurrLine;
            FCurrCol = 0;
        } else if (c != '\r') {
            ++FCurrCol;
        }
    }
}

int TParser::Lexeme(int kind, size_t start, std::string& lexeme) {
    FLexemePos = start;
    FLexemeLength = FPos - start;
    lexeme.assign(FText, start, FLexemeLength);
    return kind;
}

int TParser::NextLexeme(std::string& lexeme) {
    const std::string& t = FText;
    const TCharClasses& cls = *FCharClasses;
    const size_t n = t.size();
    // The previous positions are taken before blanks and comments, so they record where each of
    // the last two calls started.
    FPrevPrevPos = FPrevPos;
    FPrevPos = FPos;

    for (;;) {
        size_t start = FPos;
        size_t i = FPos;
        while (i < n && (cls[uint8_t(t[i])] & ccBlank)) ++i;
        Consume(i);
        // With FOmitBlank off, the blanks come back as their own lexeme before any comment.
        if (FPos > start && !FOmitBlank) return Lexeme(lcBlank, start, lexeme);
        if (FPos >= n) break;
        start = FPos;
        if (IsLineComment(FPos)) {
            i = FPos;
            while (i < n && t[i] != '\r' && t[i] != '\n') ++i;
            Consume(i);
        } else if (t[FPos] == '/' && FPos + 1 < n && t[FPos + 1] == '*') {
            size_t close = t.find("*/", FPos + 2);
            // An unclosed block comment runs to the end of the text.
            Consume(close == std::string::npos ? n : close + 2);
        } else {
            break;
        }
        // With comments omitted the loop goes on, so blanks after a comment are skipped as well.
        if (!FOmitComment) return Lexeme(lcComment, start, lexeme);
    }

    size_t start = FPos;
    // At the end the lexeme is empty, and repeated calls keep returning lcEnd.
    if (FPos >= n) {
        FLexemePos = n;
        FLexemeLength = 0;
        lexeme.clear();
        return lcEnd;
    }
    unsigned char c = uint8_t(t[FPos]);
    uint8_t k = cls[c];

    if (k & (ccStringQuote | ccIdentQuote)) {
        // Up to the next quote of the same kind; two adjacent quotes end one
        // string and start the next. An unclosed quote runs to the end.
        size_t i = FPos + 1;
        // A backslash skips the next byte only inside string quotes and only when
        // FBackslashEscapes is on, so 'it\'s' reads as one string.
        bool escapes = FBackslashEscapes && (k & ccStringQuote);
        while (i < n && uint8_t(t[i]) != c) i += (escapes && t[i] == '\\') ? 2 : 1;
        bool closed = i < n;
        Consume(closed ? i + 1 : n);
        // A quoted identifier keeps its quotes in the lexeme text.
        if (k & ccIdentQuote) return Lexeme(lcIdent, start, lexeme);
        FLexemePos = start;
        FLexemeLength = FPos - start;
        // Without FQuotedString only the inner text is returned, so 'a''b' comes back as a then b.
        if (FQuotedString)
            lexeme.assign(t, start, FPos - start);
        else
            lexeme.assign(t, start + 1, (closed ? FPos - 1 : n) - (start + 1));
        return lcString;
    }

    if (k & ccSymbol) {
        // The longest run of symbol characters the table knows, else one.
        size_t max = FSymbols ? FSymbols->MaxLength() : 0;
        size_t run = 0;
        while (FPos + run < n && run < max && (cls[uint8_t(t[FPos + run])] & ccSymbol)) ++run;
        // The longest run is tried first. Every SQL symbol is one character long, so ":=" gives
        // lxColon and then lxEqual.
        for (size_t len = run; len >= 1; --len) {
            if (int code = FSymbols->Find(std::string_view(t).substr(FPos, len))) {
                Consume(FPos + len);
                return Lexeme(code, start, lexeme);
            }
        }
        // Bytes the table does not know, such as "(", become lcSymbol; SkipToLexemeCode counts
        // brackets among these.
        Consume(FPos + 1);
        return Lexeme(lcSymbol, start, lexeme);
    }

    if ((k & ccLetter) || c == '_') {
        size_t i = FPos + 1;
        while (i < n && ((cls[uint8_t(t[i])] & (ccLetter | ccDigit)) || t[i] == '_')) ++i;
        Consume(i);
        Lexeme(lcIdent, start, lexeme);
        // When KeywordCode recognises the word, its code replaces lcIdent, and with FUppercase the
        // text is upper-cased in ASCII.
        if (int code = KeywordCode(lexeme)) {
            if (FUppercase)
                for (char& ch : lexeme) ch = char(Fold(uint8_t(ch)));
            return code;
        }
        return lcIdent;
    }

    if (k & ccDigit) {
        size_t i = FPos;
        while (i < n && (cls[uint8_t(t[i])] & ccDigit)) ++i;
        // A fraction is taken only when a digit follows the separator, so "1." gives the number
        // "1". No sign or exponent is read.
        if (i + 1 < n && t[i] == FDecSeparator && (cls[uint8_t(t[i + 1])] & ccDigit)) {
            ++i;
            while (i < n && (cls[uint8_t(t[i])] & ccDigit)) ++i;
        }
        Consume(i);
        return Lexeme(lcNumber, start, lexeme);
    }

    char code[8];
    std::snprintf(code, sizeof code, "%04X", unsigned(c));
    // Any other byte, such as a control character, raises EParserError showing the byte and its
    // code as four hex digits.
    throw EParserError("Parser: The unknown symbol '" + std::string(1, char(c)) + "'  $" + code);
}

bool TParser::SkipToLexeme(std::string_view text) {
    std::string lexeme;
    for (;;) {
        int code = NextLexeme(lexeme);
        if (code == lcEnd) return false;
        // Blanks and comments that are not omitted are compared too; the matching lexeme is
        // consumed.
        if (CompareFolded(lexeme, text) == 0) return true;
    }
}

bool TParser::SkipToLexemeCode(int code, bool countBrackets) {
    std::string lexeme;
    int depth = 0;
    for (;;) {
        int found = NextLexeme(lexeme);
        // Searching for lcEnd itself succeeds at the end of the text.
        if (found == lcEnd) return code == lcEnd;
        if (found == code && (!countBrackets || depth == 0)) return true;
        if (countBrackets && found == lcSymbol) {
            // Brackets are counted only when lexed as lcSymbol, that is, when the symbol table
            // does not know them.
            if (lexeme == "(")
                ++depth;
            else if (lexeme == ")")
                --depth;
        }
    }
}

// ---------------------------------------------------------------------------
// TSQLParser

TSQLParser::TSQLParser(std::string text) : TParser(std::move(text)) {
    // The keyword table is built once and shared by every SQL parser.
    static const TLexemeList keywords{SQLKeywords};
    FCharClasses = &SQLParserClasses;
    FKeywords = &keywords;
    FSymbols = &SQLSymbols();
    FClauseCodes = &SQLClauses;
    FLineComment = lkDashDash;
    // The separator is '.' whatever the locale, unlike in the plain parser.
    FDecSeparator = '.';
}

}  // namespace orvane
