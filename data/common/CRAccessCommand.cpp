/*
 * Implements the parameter list, text assignment with marker scanning, and the base command's
 * option table. AssignSQL stores the text and lets the provider drop derived state through
 * SQLChanged. It then either copies the text unparsed or calls FindParamMarkers. FindParamMarkers
 * walks the provider's lexer, fills the parameter list and rebuilds the text with "?" for each
 * marker. Options are read and written through the TNumberedProp table.
 */
#include "data/common/CRAccessCommand.h"

#include "data/common/CRAccessConnection.h"
#include "data/common/CRAccessSQL.h"
#include "data/common/CRParser.h"
#include "platform/AnsiStrings.h"
#include "runtime/SysUtils.h"

namespace orvane {

TParamDesc* TParamDescs::Add() {
    FItems.push_back(std::make_unique<TParamDesc>());
    return FItems.back().get();
}

TParamDesc* TParamDescs::FindParam(const std::string& name) const {
    // Linear scan. When several markers share a name, the first parameter made for it is returned.
    for (const auto& p : FItems)
        if (AnsiSameText(p->Name, name)) return p.get();
    return nullptr;
}

// ---------------------------------------------------------------------------

TCRCommand::TCRCommand() = default;

TCRCommand::~TCRCommand() = default;

TObject* TCRCommand::ErrorComponent() const {
    if (FComponent) return FComponent;
    return FConnection ? FConnection->Component() : nullptr;
}

TSQLInfo& TCRCommand::SQLInfo() const {
    // Made on first use by the provider's CreateSQLInfo and cached in a mutable member, so const
    // callers can reach it.
    if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
    return *FSQLInfo;
}

void TCRCommand::AssignSQL(const std::string& text) {
    // SQLChanged runs even for an unchanged text, but then the old parameters and parsed text are
    // kept as they were.
    bool same = text == FUserSQL;
    FUserSQL = text;
    SQLChanged();
    if (same) return;
    // With scanning off, the parsed text is the user text and the parameter list is left
    // untouched.
    if (FDisableParamScan || !FScanParams) {
        FParsedSQL = text;
        return;
    }
    FParsedSQL = FindParamMarkers(text, FParams, MarkerPositions());
}

std::string TCRCommand::FindParamMarkers(const std::string& text, TParamDescs& params,
                                         std::vector<int>* positions) const {
    params.Clear();
    // Without any colon no marker can exist. The parameters are already cleared, so the text comes
    // back unchanged.
    if (text.find(':') == std::string::npos) return text;

    std::unique_ptr<TParser> parser = CreateParser(text);
    parser->SetOmitBlank(false);
    parser->SetOmitComment(true);
    parser->SetQuotedString(true);
    parser->SetDecSeparator('.');
    const TSQLInfo& info = SQLInfo();

    std::string parsed;
    parsed.reserve(text.size());
    size_t copied = 0;  // text[0, copied) is in parsed
    std::string lexeme;
    for (;;) {
        int code = parser->NextLexeme(lexeme);
        if (code == lcEnd) break;
        if (code != lxColon) continue;
        size_t colonAt = parser->LexemePos();
        code = parser->NextLexeme(lexeme);
        bool at = false;
        // A "@" after the colon becomes part of the name: ":@x" gives the parameter "@x".
        if (code == lcSymbol && lexeme == "@") {
            at = true;
            code = parser->NextLexeme(lexeme);
        }
        // A name is an identifier (quoted or not), a number or a keyword;
        // anything else (a blank, "=", a string) leaves the colon as text.
        bool isKeyword = code >= 100;
        if (code != lcIdent && code != lcNumber && !isKeyword) {
            if (code == lcEnd) break;
            // The colon is not spliced out because copied does not move, so it stays as text.
            continue;
        }
        std::string name = text.substr(parser->LexemePos(), parser->LexemeLength());
        // The name is taken from the original text, so a name wrapped in the provider's quote
        // characters loses them here.
        if (name.size() >= 2 && name.front() == info.LeftQuote() && name.back() == info.RightQuote())
            name = name.substr(1, name.size() - 2);
        if (at) name = "@" + name;
        // Example: "a=:p and b=:q" becomes "a=? and b=?", with parameters p and q and positions 3
        // and 11.
        parsed.append(text, copied, colonAt - copied);
        parsed += '?';
        copied = parser->LexemePos() + parser->LexemeLength();
        params.Add()->Name = name;
        if (positions) positions->push_back(int(parsed.size()));
    }
    parsed.append(text, copied, std::string::npos);
    return parsed;
}

const TNumberedProp<TCRCommand> TCRCommand::Options[] = {
    {.id = prAutoCommit, .boolMember = &TCRCommand::FAutoCommit},
    {.id = prCompressBlobMode,
     .set = [](TCRCommand& c, const Variant& v) { c.FCompressBlob = TCompressBlobMode(v.AsInteger()); },
     .get = [](const TCRCommand& c, Variant& v) { v = int(c.FCompressBlob); }},
    {.id = prQuoteNames, .boolMember = &TCRCommand::FQuoteNames},
    {.id = prEnableBCD, .boolMember = &TCRCommand::FEnableBCD},
    {.id = prEnableFMTBCD, .boolMember = &TCRCommand::FEnableFMTBCD},
    // Switching the scan on scans the current text again.
    {.id = prScanParams, .boolMember = &TCRCommand::FScanParams,
     .set = [](TCRCommand& c, const Variant& value) {
         bool v = value.AsBoolean();
         // The text is rescanned only when scanning goes from off to on and scanning is not
         // disabled. FScanParams is set first, so SQLChanged already sees scanning on.
         if (v && !c.FScanParams && !c.FDisableParamScan) {
             c.FScanParams = true;
             c.SQLChanged();
             c.FParsedSQL = c.FindParamMarkers(c.FUserSQL, c.FParams, c.MarkerPositions());
         }
         c.FScanParams = v;
     }},
    {.id = prDisableParamScan, .boolMember = &TCRCommand::FDisableParamScan},
    {.id = prExecuting, .get = [](const TCRCommand& c, Variant& v) { v = c.Executing(); }},  // read-only
};

void TCRCommand::SetOption(int id, const Variant& value) {
    if (!SetNumberedProp(Options, *this, id, value)) Assert(false, std::to_string(id).c_str());
}

void TCRCommand::GetOption(int id, Variant& value) const {
    if (!GetNumberedProp(Options, *this, id, value)) Assert(false, std::to_string(id).c_str());
}

}  // namespace orvane
