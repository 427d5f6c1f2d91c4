// The provider-level record set over the record store: the field descriptor
// of the provider layer (TCRFieldDesc) and TCRRecordSet's store side, which
// fetches rows block by block into the store. The command that produces the
// rows is the provider's (a provider record set overrides ExecuteCommand
// and FetchBlock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "data/common/CRAccessSQL.h"
#include "data/common/MemData.h"
#include "data/common/NumberedProps.h"
#include "runtime/Variants.h"

namespace orvane {

class TCRCommand;
class TCRConnection;

// A field descriptor with what the provider layer needs: the server's view
// of the column, data-type-map hooks (unused unless a map is configured),
// the table the column came from and its name as written in SQL.
class TCRFieldDesc : public TFieldDesc {
public:
    // Converts one value between the store's and the mapped representation.
    using TFieldConverter = std::function<void(const void* source, void* dest)>;

    int32_t dbLength = 0;   // the server's column length
    int32_t dbScale = 0;
    uint16_t dbType = 0;    // the server's own type code
    const TObject* mapRule = nullptr;  // data-type map rule, none by default
    TFieldConverter readConverter;
    TFieldConverter writeConverter;
    int32_t mapLength = -1;  // -1: not set
    int32_t mapScale = -1;
    const TObject* encryptor = nullptr;  // field encryption, none by default
    TCRTableInfo* tableInfo = nullptr;   // borrowed from the record set's list

    // The base name as written in SQL: quoted when quoteNames is on or the
    // name needs quotes. Computed on first use per quoteNames value, kept.
    const std::string& BaseNameSQL(const TSQLInfo& sqlInfo, bool quoteNames) const;

private:
    mutable std::string FBaseNameSQL[2];
    mutable bool FBaseNameSQLKnown[2] = {false, false};
};

// The provider record set's store side: fetch policy, blocks of FetchRows
// rows, the table list, numbered properties.
class TCRRecordSet : public TMemData {
public:
    // Numbered properties the record set knows (set by the dataset).
    enum : int {
        prUniDirectional = 20,
        prFetchRows = 21,
        prFetchAll = 22,
        prRecordCount = 23,
        prLongStrings = 25,
        prFlatBuffers = 27,
        prIndexFieldNames = 29,
        prCompressBlobMode = 30,
        prReadOnly = 44,
        prLockFetchAll = 47,
        prExtendedFieldsInfo = 51,
        prDefaultValues = 52,
        prFieldsOrigin = 53,
        prRoAfterUpdate = 55,
        prEncryptedFields = 56,
    };

    TCRRecordSet();
    ~TCRRecordSet() override;

    // The command that produces the rows (owned by the provider's record
    // set) and the provider connection it runs on. The dataset reaches both
    // through these; the base has neither.
    virtual TCRCommand* GetCommand() const { return nullptr; }
    virtual void SetConnection(TCRConnection* connection) { (void)connection; }

    // An identifier no class of the chain knows is an internal error (an
    // assertion whose text is the number).
    virtual void SetNumberedValue(int prop, const Variant& value);
    virtual void GetNumberedValue(int prop, Variant& value) const;
    Variant GetNumberedValue(int prop) const {
        Variant v;
        GetNumberedValue(prop, v);
        return v;
    }
    // The numbered properties of the base record set, id -> member.
    static const TNumberedProp<TCRRecordSet> NumberedProps[];

    int FetchRows() const { return FFetchRows; }
    bool FetchAll() const { return FFetchAll; }
    bool UniDirectional() const { return FUniDirectional; }
    bool LongStrings() const { return FLongStrings; }
    bool FlatBuffers() const { return FFlatBuffers; }

    std::unique_ptr<TFieldDesc> CreateFieldDesc() const override { return std::make_unique<TCRFieldDesc>(); }
    TCRFieldDesc* CRField(int fieldNo) const { return static_cast<TCRFieldDesc*>(Field(fieldNo)); }
    TCRTablesInfo& TablesInfo();
    void ClearFields() override;

    // Reads one block of up to FetchRows rows; true when rows came.
    bool Fetch(bool backward = false) override;
    // Fetches until the result is complete.
    void FetchAllRows();
    // The next fetch is cancelled (it adds no rows).
    void BreakFetch() { FFetchBreak = true; }
    // Rows fetched since the store was initialised.
    int RowsFetched() const { return FRowsFetched; }

    // Notifications around each block: the owner may cancel the fetch.
    std::function<void(bool& cancel)> OnBeforeFetch;
    std::function<void()> OnAfterFetch;

protected:
    // Open: execute, lay out the fields when needed, fetch the first block
    // or all of them.
    void InternalOpen() override;
    void InitData() override;
    // Runs the statement that produces the rows (the provider's).
    virtual void ExecuteCommand() {}
    // Whether the provider asks for a new layout at every open.
    virtual bool NeedInitFieldsOnFetch() const { return false; }
    // The provider writes up to maxRows rows into the block's items
    // (BlockRecord(block, i)) and counts in rowsRead every item whose record
    // it has initialised; a failure frees the complex values of those items.
    virtual void FetchBlock(TBlockHeader* block, int maxRows, int& rowsRead);
    // The table list of the provider's table-info class.
    virtual std::unique_ptr<TCRTablesInfo> CreateTablesInfo() const { return std::make_unique<TCRTablesInfo>(); }

    int FFetchRows = 25;
    bool FFetchAll = false;
    bool FUniDirectional = false;
    bool FLongStrings = true;
    bool FFlatBuffers = false;
    bool FReadOnly = false;
    bool FLockFetchAll = false;
    bool FExtendedFieldsInfo = false;
    bool FDefaultValues = false;
    bool FFieldsOrigin = false;
    bool FRoAfterUpdate = false;
    std::string FEncryptedFields;
    bool FFetchBreak = false;
    int FRowsFetched = 0;
    std::unique_ptr<TCRTablesInfo> FTablesInfo;
};

}  // namespace orvane
