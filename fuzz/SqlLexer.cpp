// Fuzzes the SQL lexers (every lexer class and switch combination), the
// identifier quoting and normalisation of the MySQL dialect, and the FROM
// scan of a SELECT. Besides crashes it checks that the lexer always makes
// progress (no endless loop), that lexemes lie inside the text and that
// quoting an unquoted name and unquoting it again gives the name back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "data/common/CRParser.h"
#include "data/mysql/MyClassesSQL.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::unique_ptr<TParser> parser;
    switch (mode % 4) {
    case 0: parser = std::make_unique<TParser>(text); break;
    case 1: parser = std::make_unique<TSQLParser>(text); break;
    case 2: parser = std::make_unique<TMyParser>(text); break;
    default: parser = std::make_unique<TMyUniParser>(text); break;
    }
    parser->SetOmitBlank(mode & 4);
    parser->SetOmitComment(mode & 8);
    parser->SetQuotedString(mode & 16);
    parser->SetUppercase(mode & 32);
    try {
        std::string lexeme;
        size_t last = 0;
        for (;;) {
            int code = parser->NextLexeme(lexeme);
            if (code == lcEnd) break;
            if (parser->CurrPos() <= last || parser->CurrPos() > text.size()) abort();  // no progress
            if (parser->LexemePos() + parser->LexemeLength() > text.size()) abort();
            if (lexeme.size() > parser->LexemeLength()) abort();
            last = parser->CurrPos();
        }
    } catch (const EParserError&) {
    }
    if (mode & 64) {
        TMyParser p(text);
        try {
            p.SkipToLexemeCode(lxFROM, true);
            p.SkipToLexeme("where");
        } catch (const EParserError&) {
        }
    }

    TMySQLInfo info;
    for (bool quoteNames : {false, true})
        for (bool unquote : {false, true}) (void)info.NormalizeObjectName(text, quoteNames, unquote);
    if (!info.IsQuoted(text) && info.Unquote(info.Quote(text)) != text) abort();
    TSQLInfo::TQualifiedName q = info.SplitQualifiedName(text);
    if (q.catalog.size() + q.schema.size() + q.name.size() > text.size()) abort();

    auto tables = NewMyTablesInfo();
    try {
        ParseSelectTables(text, *tables, "db", 10);
    } catch (const EParserError&) {
    }
    return 0;
}
