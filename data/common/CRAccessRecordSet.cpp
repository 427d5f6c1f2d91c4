#include "data/common/CRAccessRecordSet.h"

#include "platform/SysUtils.h"

namespace orvane {

const std::string& TCRFieldDesc::BaseNameSQL(const TSQLInfo& sqlInfo, bool quoteNames) const {
    int i = quoteNames ? 1 : 0;
    if (!FBaseNameSQLKnown[i]) {
        FBaseNameSQL[i] = (quoteNames || sqlInfo.NeedsQuoting(baseName)) ? sqlInfo.Quote(baseName) : baseName;
        FBaseNameSQLKnown[i] = true;
    }
    return FBaseNameSQL[i];
}

// ---------------------------------------------------------------------------

TCRRecordSet::TCRRecordSet() = default;

TCRRecordSet::~TCRRecordSet() = default;

TCRTablesInfo& TCRRecordSet::TablesInfo() {
    // Made on first use, so that it is of the provider's table-info class.
    if (!FTablesInfo) FTablesInfo = CreateTablesInfo();
    return *FTablesInfo;
}

void TCRRecordSet::ClearFields() {
    TMemData::ClearFields();
    if (FTablesInfo) FTablesInfo->Clear();
}

void TCRRecordSet::InitData() {
    TMemData::InitData();
    FRowsFetched = 0;
    FFetchBreak = false;
}

void TCRRecordSet::SetNumberedValue(int prop, const Variant& value) {
    switch (prop) {
    case prUniDirectional:
        FUniDirectional = value.AsBoolean();
        if (FUniDirectional) FFetchAll = false;
        break;
    case prFetchRows: {
        int64_t n = value.AsInt64();
        Assert(n >= 1 && n <= 65535, "Assertion failure");
        FFetchRows = int(n);
        break;
    }
    case prFetchAll:
        if (!FLockFetchAll) FFetchAll = value.AsBoolean() && !FUniDirectional;
        break;
    case prLongStrings: FLongStrings = value.AsBoolean(); break;
    case prFlatBuffers: FFlatBuffers = value.AsBoolean(); break;
    case prIndexFieldNames: SetIndexFieldNames(value.AsString()); break;
    case prCompressBlobMode: FCompressBlobMode = TCompressBlobMode(value.AsInteger()); break;
    case prReadOnly: FReadOnly = value.AsBoolean(); break;
    case prLockFetchAll: FLockFetchAll = value.AsBoolean(); break;
    case prExtendedFieldsInfo: FExtendedFieldsInfo = value.AsBoolean(); break;
    case prDefaultValues: FDefaultValues = value.AsBoolean(); break;
    case prFieldsOrigin: FFieldsOrigin = value.AsBoolean(); break;
    case prRoAfterUpdate: FRoAfterUpdate = value.AsBoolean(); break;
    case prEncryptedFields: FEncryptedFields = value.AsString(); break;
    default: throw EAssertionFailed(std::to_string(prop));
    }
}

void TCRRecordSet::GetNumberedValue(int prop, Variant& value) const {
    switch (prop) {
    case prUniDirectional: value = FUniDirectional; break;
    case prFetchRows: value = FFetchRows; break;
    case prFetchAll: value = FFetchAll; break;
    case prRecordCount: value = FRecordCount; break;
    case prLongStrings: value = FLongStrings; break;
    case prFlatBuffers: value = FFlatBuffers; break;
    case prIndexFieldNames: value = FIndexFieldNames; break;
    case prCompressBlobMode: value = int(FCompressBlobMode); break;
    case prReadOnly: value = FReadOnly; break;
    case prLockFetchAll: value = FLockFetchAll; break;
    case prExtendedFieldsInfo: value = FExtendedFieldsInfo; break;
    case prDefaultValues: value = FDefaultValues; break;
    case prFieldsOrigin: value = FFieldsOrigin; break;
    case prRoAfterUpdate: value = FRoAfterUpdate; break;
    case prEncryptedFields: value = FEncryptedFields; break;
    default: throw EAssertionFailed(std::to_string(prop));
    }
}

void TCRRecordSet::InternalOpen() {
    ExecuteCommand();
    if (!FPrepared || FFields.Count() == 0 || NeedInitFieldsOnFetch()) InitFields();
    if (FFetchAll)
        FetchAllRows();
    else
        Fetch(false);
}

void TCRRecordSet::FetchBlock(TBlockHeader*, int, int& rowsRead) { rowsRead = 0; }

bool TCRRecordSet::Fetch(bool backward) {
    if (FFullyFetched) return false;
    bool cancel = FFetchBreak;
    FFetchBreak = false;
    if (OnBeforeFetch) OnBeforeFetch(cancel);
    if (cancel) return false;

    TBlockHeader* block = AllocBlock(FFetchRows);
    int rows = 0;
    try {
        FetchBlock(block, FFetchRows, rows);
    } catch (...) {
        for (int i = 0; i < rows; ++i) FreeComplexFields(BlockRecord(block, i));
        FreeBlock(block);
        throw;
    }
    if (rows > 0) {
        LinkFetchedBlock(block, rows, backward);
        FRowsFetched += rows;
    } else {
        FreeBlock(block);
        FFullyFetched = true;
    }
    if (OnAfterFetch) OnAfterFetch();
    return rows > 0;
}

void TCRRecordSet::FetchAllRows() {
    while (Fetch(false)) {
    }
}

}  // namespace orvane
