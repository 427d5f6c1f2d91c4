// The SQL lexer: cuts SQL text into lexemes (blanks, comments, strings,
// identifiers, numbers, symbols and keywords) without a grammar. The data
// access layer uses it to find parameter markers, the tables of a SELECT and
// the clauses of a statement. The MySQL variants live with the MySQL
// provider (MyClassesSQL).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Classes.h"
#include "runtime/SysUtils.h"

namespace orvane {

// Lexeme kinds returned by NextLexeme besides the positive keyword and
// symbol codes.
constexpr int lcEnd = 0;
constexpr int lcSymbol = -102;   // a symbol the symbol table does not know
constexpr int lcIdent = -103;
constexpr int lcNumber = -105;
constexpr int lcString = -106;
constexpr int lcBlank = -107;    // only with omit blank off
constexpr int lcComment = -108;  // only with omit comment off

// Symbol codes of the SQL symbol table.
constexpr int lxAsterisk = 1;
constexpr int lxEqual = 2;
constexpr int lxColon = 3;
constexpr int lxComma = 4;
constexpr int lxPoint = 5;
constexpr int lxSlash = 6;
constexpr int lxSemicolon = 7;

// Keyword codes of the SQL keyword table (118 and 129 are unassigned).
constexpr int lxALL = 100, lxAND = 101, lxAS = 102, lxBEGIN = 103, lxBY = 104, lxCOMMIT = 105,
              lxDELETE = 106, lxDISTINCT = 107, lxEND = 108, lxEXECUTE = 109, lxFETCH = 110,
              lxFOR = 111, lxFROM = 112, lxFULL = 113, lxGROUP = 114, lxHAVING = 115, lxINNER = 116,
              lxINSERT = 117, lxINTO = 119, lxIS = 120, lxJOIN = 121, lxLEFT = 122, lxLIMIT = 123,
              lxLOCK = 124, lxMINUS = 125, lxNOT = 126, lxOFFSET = 127, lxON = 128, lxOR = 130,
              lxORDER = 131, lxOUTER = 132, lxRELEASE = 133, lxRETURNING = 134, lxRIGHT = 135,
              lxROLLBACK = 136, lxSAVEPOINT = 137, lxSELECT = 138, lxSET = 139, lxTO = 140,
              lxTRANSACTION = 141, lxUNION = 142, lxUPDATE = 143, lxWHERE = 144, lxWITH = 145;

// Raised for a character no lexeme can start with.
class EParserError : public Exception {
public:
    using Exception::Exception;
};

// One row of a keyword or symbol table.
struct TLexemeEntry {
    const char* text;
    int code;
};

// A keyword or symbol table, sorted once and searched by binary search. The
// comparison folds a-z to upper case and compares bytes otherwise.
class TLexemeList {
public:
    TLexemeList(std::initializer_list<std::vector<TLexemeEntry>> parts);
    // The code of the word, or 0 when it is not in the table.
    int Find(std::string_view word) const;
    size_t MaxLength() const { return FMaxLength; }

private:
    std::vector<TLexemeEntry> FEntries;
    size_t FMaxLength = 0;
};

// Character classes of one lexer (a 256-entry table per class).
enum : uint8_t {
    ccBlank = 1,
    ccLetter = 2,
    ccDigit = 4,
    ccSymbol = 8,
    ccStringQuote = 16,
    ccIdentQuote = 32,
};
using TCharClasses = std::array<uint8_t, 256>;
// Blanks are tab, line feed, carriage return and space; letters A-Z, a-z and
// every byte from 128 up plus extraLetters; digits 0-9; symbol characters
// the codes 33-47, 58-64, 91-94, 96 and 123-126.
TCharClasses MakeCharClasses(std::string_view extraLetters, std::string_view stringQuotes,
                             std::string_view identQuotes);

// How a line comment opens.
enum TLineCommentKind : uint8_t {
    lkSlashSlash,  // "//"
    lkDashDash,    // "--"
    lkMySQL,       // "#", or "--" followed by a blank
};

// The base lexer: strings in single or double quotes, "//" line comments,
// no keywords, the locale's decimal separator.
class TParser : public TObject {
public:
    explicit TParser(std::string text);

    // The next lexeme: its kind (or keyword/symbol code) and its text.
    int NextLexeme(std::string& lexeme);
    // Scans forward to a lexeme whose text equals the given one (ASCII case
    // insensitive); false at the end of the text.
    bool SkipToLexeme(std::string_view text);
    // Scans forward to a lexeme of that code; with countBrackets only one at
    // bracket depth 0 counts.
    bool SkipToLexemeCode(int code, bool countBrackets = false);

    const std::string& Text() const { return FText; }
    // Characters consumed so far (0-based position of the next character).
    size_t CurrPos() const { return FPos; }
    // The position before the last and the one before that NextLexeme call.
    size_t PrevPos() const { return FPrevPos; }
    size_t PrevPrevPos() const { return FPrevPrevPos; }
    // Start (0-based) and length of the last lexeme in the text.
    size_t LexemePos() const { return FLexemePos; }
    size_t LexemeLength() const { return FLexemeLength; }
    int CurrLine() const { return FCurrLine; }
    int CurrCol() const { return FCurrCol; }

    bool OmitBlank() const { return FOmitBlank; }
    void SetOmitBlank(bool value) { FOmitBlank = value; }
    bool OmitComment() const { return FOmitComment; }
    void SetOmitComment(bool value) { FOmitComment = value; }
    bool QuotedString() const { return FQuotedString; }
    void SetQuotedString(bool value) { FQuotedString = value; }
    bool Uppercase() const { return FUppercase; }
    void SetUppercase(bool value) { FUppercase = value; }
    char DecSeparator() const { return FDecSeparator; }
    void SetDecSeparator(char value) { FDecSeparator = value; }

    // The keyword codes that end a FROM list, in the order their clauses
    // follow each other.
    const std::vector<int>& ClauseCodes() const { return *FClauseCodes; }
    // The code of a keyword, or 0.
    int KeywordCode(std::string_view word) const { return FKeywords ? FKeywords->Find(word) : 0; }

protected:
    // What a lexer class changes.
    const TCharClasses* FCharClasses;
    const TLexemeList* FKeywords = nullptr;
    const TLexemeList* FSymbols = nullptr;
    const std::vector<int>* FClauseCodes;
    TLineCommentKind FLineComment = lkSlashSlash;
    bool FBackslashEscapes = false;  // a quote after an odd number of backslashes
    char FDecSeparator;

private:
    bool IsLineComment(size_t i) const;
    void Consume(size_t to);  // moves to `to`, counting lines and columns
    int Lexeme(int kind, size_t start, std::string& lexeme);

    std::string FText;
    size_t FPos = 0;
    size_t FPrevPos = 0;
    size_t FPrevPrevPos = 0;
    size_t FLexemePos = 0;
    size_t FLexemeLength = 0;
    int FCurrLine = 0;
    int FCurrCol = 0;
    bool FOmitBlank = true;
    bool FOmitComment = true;
    bool FQuotedString = false;
    bool FUppercase = true;
};

// The SQL lexer: the SQL keyword and symbol tables, single-quoted strings,
// double-quoted identifiers, "--" line comments, '#' and '$' continuing
// identifiers, '.' as decimal separator.
class TSQLParser : public TParser {
public:
    explicit TSQLParser(std::string text);
};

// The tables the SQL lexer is made of, for the provider lexers.
const std::vector<TLexemeEntry>& SQLKeywordEntries();
const TLexemeList& SQLSymbols();

}  // namespace orvane
