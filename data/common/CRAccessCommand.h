// The provider-level command: one SQL statement, its parameter descriptors
// and the settings the layers above hand down. Each provider derives its own
// command (the MySQL one is TMySQLCommand) that knows how to execute it.
//
// Parameters are found in the text by their markers (":name") and replaced
// by "?" in the parsed text; the provider splices each parameter's value in
// at its "?" when it executes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/common/NumberedProps.h"
#include "data/common/MemData.h"
#include "runtime/Classes.h"
#include "runtime/Variants.h"

namespace orvane {

class TCRConnection;
class TParser;
class TSQLInfo;

enum TParamDirection : uint8_t { pdUnknown = 0, pdInput = 1, pdOutput = 2, pdInputOutput = 3, pdResult = 4 };

// One parameter of a command.
class TParamDesc : public TObject {
public:
    std::string Name;               // the marker's name without ":"
    uint16_t DataType = itUnknown;  // internal data type (MemData.h)
    uint16_t SubDataType = 0;
    TParamDirection ParamType = pdUnknown;
    int Size = 0;                   // declared size; strings and bytes: the value's length
    bool IsBound = true;
    bool National = false;

    const Variant& Value() const { return FValue; }
    // A blob travels as a shared TBlob. IsNull follows the value: true for
    // an empty or null variant.
    void SetValue(const Variant& value) {
        FValue = value;
        FIsNull = value.IsEmptyOrNull();
    }
    bool IsNull() const { return FIsNull; }
    // Makes the parameter null (the value becomes Null); false keeps the
    // value and only clears the flag.
    void SetNull(bool value) {
        if (value) FValue = Variant::Null();
        FIsNull = value;
    }

private:
    Variant FValue;
    bool FIsNull = true;
};

// The owning list of a command's parameters, in marker order.
class TParamDescs : public TObject {
public:
    int Count() const { return int(FItems.size()); }
    TParamDesc* Items(int index) const { return FItems.at(size_t(index)).get(); }
    TParamDesc* operator[](int index) const { return Items(index); }
    TParamDesc* Add();
    void Clear() { FItems.clear(); }
    // The first parameter of that name, compared without regard to letter
    // case in the ANSI code page; nullptr when absent.
    TParamDesc* FindParam(const std::string& name) const;

private:
    std::vector<std::unique_ptr<TParamDesc>> FItems;
};

class TCRCommand : public TObject {
public:
    // Numbered options of every command (GetOption/SetOption). The provider
    // command adds its own; an identifier no class of the chain knows is an
    // internal error.
    enum : int {
        prAutoCommit = 13,
        prCompressBlobMode = 30,  // TCompressBlobMode
        prQuoteNames = 32,
        prEnableBCD = 41,
        prEnableFMTBCD = 42,
        prScanParams = 45,        // switching it on re-scans the current text
        prDisableParamScan = 46,
        prExecuting = 50,         // read-only
    };

    TCRCommand();
    ~TCRCommand() override;
    TCRCommand(const TCRCommand&) = delete;
    TCRCommand& operator=(const TCRCommand&) = delete;

    // The provider connection the command runs on (borrowed).
    TCRConnection* GetConnection() const { return FConnection; }
    virtual void SetConnection(TCRConnection* connection) { FConnection = connection; }

    // The component errors of this command name (borrowed; may be null, and
    // then the connection's component is named).
    TObject* Component() const { return FComponent; }
    void SetComponent(TObject* component) { FComponent = component; }

    // The text as assigned, and as it is sent (markers replaced by "?").
    const std::string& SQL() const { return FUserSQL; }
    const std::string& ParsedSQL() const { return FParsedSQL; }
    // Sets the text and scans it for parameter markers (unless scanning is
    // off or the text is unchanged). Providers drop what they cached from
    // the old text.
    virtual void AssignSQL(const std::string& text);
    // Scans text for ":name" markers: the parameters go to params (cleared
    // first), the result is the text with "?" for every marker. A ":" in a
    // string, a quoted name or a comment is no marker; neither is one
    // followed by a blank, a symbol or a string. Each marker makes its own
    // parameter, equal names included. The 1-based positions of the "?"s
    // are appended to positions when it is given.
    std::string FindParamMarkers(const std::string& text, TParamDescs& params,
                                 std::vector<int>* positions = nullptr) const;

    TParamDescs& Params() { return FParams; }
    const TParamDescs& Params() const { return FParams; }
    TParamDesc* AddParam() { return FParams.Add(); }

    virtual void Execute() = 0;
    // Rows the last statement affected; 0 before any.
    virtual int RowsAffected() const { return 0; }
    // True while a statement is on the wire.
    virtual bool Executing() const { return FExecuting; }

    virtual void SetOption(int id, const Variant& value);
    virtual void GetOption(int id, Variant& value) const;
    // The options of every command, id -> member.
    static const TNumberedProp<TCRCommand> Options[];
    Variant GetOption(int id) const {
        Variant v;
        GetOption(id, v);
        return v;
    }

    bool ScanParams() const { return FScanParams; }
    bool DisableParamScan() const { return FDisableParamScan; }
    bool QuoteNames() const { return FQuoteNames; }
    TCompressBlobMode CompressBlobMode() const { return FCompressBlob; }
    bool EnableBCD() const { return FEnableBCD; }
    bool EnableFMTBCD() const { return FEnableFMTBCD; }
    bool AutoCommit() const { return FAutoCommit; }

    // Identifier quoting of the provider, made on first use.
    TSQLInfo& SQLInfo() const;

    // The component errors name: this command's, else its connection's.
    TObject* ErrorComponent() const;

protected:
    // The provider's lexer over a text, and its SQL info.
    virtual std::unique_ptr<TParser> CreateParser(const std::string& text) const = 0;
    virtual std::unique_ptr<TSQLInfo> CreateSQLInfo() const = 0;
    // A new text was assigned: drop what was derived from the old one.
    virtual void SQLChanged() {}
    // Positions of the markers found by AssignSQL, for providers that keep
    // them; the base drops them.
    virtual std::vector<int>* MarkerPositions() { return nullptr; }

    TCRConnection* FConnection = nullptr;
    TObject* FComponent = nullptr;
    std::string FUserSQL;
    std::string FParsedSQL;
    TParamDescs FParams;
    bool FScanParams = true;
    bool FDisableParamScan = false;
    bool FQuoteNames = false;
    TCompressBlobMode FCompressBlob = cbNone;
    bool FEnableBCD = false;
    bool FEnableFMTBCD = false;
    bool FAutoCommit = true;
    bool FExecuting = false;

private:
    mutable std::unique_ptr<TSQLInfo> FSQLInfo;
};

}  // namespace orvane
