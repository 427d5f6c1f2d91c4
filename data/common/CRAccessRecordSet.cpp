/*
 * Implements the store side of the provider record set: a table list created on first use, a table
 * of numbered properties, opening, and fetching in blocks. Opening runs ExecuteCommand and lays
 * out the fields when needed. It then fetches either one block or every block until one comes back
 * empty. Each block is allocated for FFetchRows rows, filled by the provider's FetchBlock and
 * linked into the store. InitData resets the fetched-row count and any pending break. Numbered
 * properties go through a static table that maps each id to a member, and an unknown id raises an
 * assertion whose text is the number.
 */
#include "data/common/CRAccessRecordSet.h"

#include "runtime/SysUtils.h"

namespace orvane {

// There are two cache slots, indexed by quoteNames (0 off, 1 on). The cache is not keyed by
// sqlInfo, so a later call with another dialect gets back the text first computed for that slot.
const std::string& TCRFieldDesc::BaseNameSQL(const TSQLInfo& sqlInfo, bool quoteNames) const {
    int i = quoteNames ? 1 : 0;
    if (!FBaseNameSQLKnown[i]) {
        // Under standard rules with quoteNames off, "Emp" becomes "\"Emp\"" because a lowercase
        // letter needs quotes under upper folding, while "EMP" stays bare.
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
    // ClearFields only empties this list and never destroys it, so the returned reference lives as
    // long as the record set.
    return *FTablesInfo;
}

void TCRRecordSet::ClearFields() {
    TMemData::ClearFields();
    // The list is emptied after the fields, whose tableInfo pointers borrow its items.
    if (FTablesInfo) FTablesInfo->Clear();
}

void TCRRecordSet::InitData() {
    TMemData::InitData();
    // A new store counts its rows from zero, and a break requested before re-initialisation does
    // not cancel its first fetch.
    FRowsFetched = 0;
    FFetchBreak = false;
}

const TNumberedProp<TCRRecordSet> TCRRecordSet::NumberedProps[] = {
    {.id = prUniDirectional, .boolMember = &TCRRecordSet::FUniDirectional,
     .set = [](TCRRecordSet& r, const Variant& v) {
         r.FUniDirectional = v.AsBoolean();
         // Turning UniDirectional on forces FetchAll off; turning it off again does not restore
         // FetchAll.
         if (r.FUniDirectional) r.FFetchAll = false;
     }},
    {.id = prFetchRows, .intMember = &TCRRecordSet::FFetchRows,
     .set = [](TCRRecordSet& r, const Variant& v) {
         int64_t n = v.AsInt64();
         // A value outside 1..65535 raises the assertion before the member changes.
         Assert(n >= 1 && n <= 65535, "Assertion failure");
         r.FFetchRows = int(n);
     }},
    {.id = prFetchAll, .boolMember = &TCRRecordSet::FFetchAll,
     .set = [](TCRRecordSet& r, const Variant& v) {
         // FetchAll ignores every value while LockFetchAll is set, and it stays off while
         // UniDirectional is on.
         if (!r.FLockFetchAll) r.FFetchAll = v.AsBoolean() && !r.FUniDirectional;
     }},
    {.id = prRecordCount, .get = [](const TCRRecordSet& r, Variant& v) { v = r.FRecordCount; }},  // read-only
    {.id = prLongStrings, .boolMember = &TCRRecordSet::FLongStrings},
    {.id = prFlatBuffers, .boolMember = &TCRRecordSet::FFlatBuffers},
    {.id = prIndexFieldNames, .stringMember = &TCRRecordSet::FIndexFieldNames,
     .set = [](TCRRecordSet& r, const Variant& v) { r.SetIndexFieldNames(v.AsString()); }},
    {.id = prCompressBlobMode,
     .set = [](TCRRecordSet& r, const Variant& v) { r.FCompressBlobMode = TCompressBlobMode(v.AsInteger()); },
     .get = [](const TCRRecordSet& r, Variant& v) { v = int(r.FCompressBlobMode); }},
    {.id = prReadOnly, .boolMember = &TCRRecordSet::FReadOnly},
    {.id = prLockFetchAll, .boolMember = &TCRRecordSet::FLockFetchAll},
    {.id = prExtendedFieldsInfo, .boolMember = &TCRRecordSet::FExtendedFieldsInfo},
    {.id = prDefaultValues, .boolMember = &TCRRecordSet::FDefaultValues},
    {.id = prFieldsOrigin, .boolMember = &TCRRecordSet::FFieldsOrigin},
    {.id = prRoAfterUpdate, .boolMember = &TCRRecordSet::FRoAfterUpdate},
    {.id = prEncryptedFields, .stringMember = &TCRRecordSet::FEncryptedFields},
};

void TCRRecordSet::SetNumberedValue(int prop, const Variant& value) {
    // An id missing from NumberedProps raises EAssertionFailed with the bare number as text, so 99
    // gives "99".
    if (!SetNumberedProp(NumberedProps, *this, prop, value)) throw EAssertionFailed(std::to_string(prop));
}

void TCRRecordSet::GetNumberedValue(int prop, Variant& value) const {
    if (!GetNumberedProp(NumberedProps, *this, prop, value)) throw EAssertionFailed(std::to_string(prop));
}

void TCRRecordSet::InternalOpen() {
    ExecuteCommand();
    // A prepared set that already has fields keeps its layout when reopened, unless the provider
    // asks for a new one.
    if (!FPrepared || FFields.Count() == 0 || NeedInitFieldsOnFetch()) InitFields();
    if (FFetchAll)
        FetchAllRows();
    else
        Fetch(false);
}

// The base has no row source, so the first Fetch gets zero rows and marks the result fully
// fetched.
void TCRRecordSet::FetchBlock(TBlockHeader*, int, int& rowsRead) { rowsRead = 0; }

bool TCRRecordSet::Fetch(bool backward) {
    // Once an empty block has been seen, no later call reaches the provider.
    if (FFullyFetched) return false;
    bool cancel = FFetchBreak;
    // This call consumes a pending break whatever the handler does; the handler receives cancel
    // already true and may also set it itself.
    FFetchBreak = false;
    if (OnBeforeFetch) OnBeforeFetch(cancel);
    // A cancelled fetch allocates nothing and does not set FFullyFetched, so it also stops
    // FetchAllRows early.
    if (cancel) return false;

    TBlockHeader* block = AllocBlock(FFetchRows);
    int rows = 0;
    try {
        FetchBlock(block, FFetchRows, rows);
    } catch (...) {
        // Only the rows the provider counted as initialised have their complex values freed;
        // FRowsFetched is unchanged and the exception propagates.
        for (int i = 0; i < rows; ++i) FreeComplexFields(BlockRecord(block, i));
        FreeBlock(block);
        throw;
    }
    if (rows > 0) {
        LinkFetchedBlock(block, rows, backward);
        FRowsFetched += rows;
    } else {
        FreeBlock(block);
        // The first empty block ends the result for good.
        FFullyFetched = true;
    }
    // This runs after both a filled and an empty block, but not after a cancel or an exception.
    if (OnAfterFetch) OnAfterFetch();
    return rows > 0;
}

void TCRRecordSet::FetchAllRows() {
    // The loop stops at the first empty block or at a cancelled fetch.
    while (Fetch(false)) {
    }
}

}  // namespace orvane
