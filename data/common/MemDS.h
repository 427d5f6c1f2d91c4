// The dataset over the in-memory record store: record buffers laid out
// around the store's record, field definitions from the store's field
// descriptors, reading and writing fields through the store, the store
// hooks that hand posted rows to an updater, and the data-set service that
// owns that updater.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "data/common/DB.h"
#include "data/common/MemData.h"

namespace orvane {

class TMemDataSet;
class TDataSetService;

// Turns a posted, inserted or deleted row into work on the server. The base
// has no server: every operation does nothing and reports that no statement
// ran. Provider updaters override them.
//
// When one of them is called the dataset is still in its edit or insert
// state: the new values are in the active record buffer (NewRecBuf), the old
// ones in the store's current item (OldRecBuf; all null for an insert). A
// failure is raised; the store changes its items only after a normal return.
class TDataSetUpdater : public TObject {
public:
    explicit TDataSetUpdater(TDataSetService& service);
    ~TDataSetUpdater() override;

    TDataSetService& DataSetService() const { return FDataSetService; }
    TMemDataSet& DataSet() const { return FDataSet; }

    // Each returns true when a statement was executed.
    virtual bool ApplyInsert() { return false; }
    virtual bool ApplyModify() { return false; }
    virtual bool ApplyDelete() { return false; }
    virtual bool ApplyLock() { return false; }
    virtual bool ApplyUnlock() { return false; }
    virtual bool ApplyRefresh() { return false; }

protected:
    TDataSetService& FDataSetService;
    TMemDataSet& FDataSet;
};

// What a dataset needs to know about updating its rows. Owned by the
// dataset; owns the updater (created on first use by CreateDataSetUpdater).
class TDataSetService : public TObject {
public:
    explicit TDataSetService(TMemDataSet& dataSet);
    ~TDataSetService() override;

    TMemDataSet& DataSet() const { return FDataSet; }
    TDataSetUpdater& Updater();

    // Called by the dataset at open, after the fields were created and bound
    // (flag read-only fields, note auto-increment fields, ...).
    virtual void PreInitCursor() {}
    // After the open completed (the updating table is worked out here).
    virtual void InitCursor() {}
    // At close, before the fields are destroyed: drop what was cached per open.
    virtual void CloseCursor() {}

    // Numbered properties; unknown identifiers are an internal error.
    virtual void SetProp(int prop, const Variant& value);
    virtual void GetProp(int prop, Variant& value) const;

protected:
    virtual std::unique_ptr<TDataSetUpdater> CreateDataSetUpdater();

    TMemDataSet& FDataSet;

private:
    std::unique_ptr<TDataSetUpdater> FUpdater;
};

// The layout of the bookkeeping the dataset appends to every record buffer.
#pragma pack(push, 1)
struct TRecInfo {
    int32_t RecordNumber;
    uint8_t UpdateStatus;   // TItemStatus of the item
    uint8_t BookmarkFlag;   // TBookmarkFlag
    uint8_t RefComplexFields;  // the buffer holds its own references
};
#pragma pack(pop)
static_assert(sizeof(TRecInfo) == 7);

class TMemDataSet : public TDataSet {
public:
    explicit TMemDataSet(TComponent* owner = nullptr);
    ~TMemDataSet() override;

    // The record store; created on first use.
    TMemData& Data();
    bool HasData() const { return FIRecordSet != nullptr; }

    // The data-set service; created on first use.
    TDataSetService& DataSetService();
    bool HasDataSetService() const { return FDataSetService != nullptr; }

    int RecordCount() const override;
    int RecNo() const override;

    bool CachedUpdates() const { return FCachedUpdates; }
    void SetCachedUpdates(bool value);
    bool LocalUpdate() const { return FLocalUpdate; }
    void SetLocalUpdate(bool value);
    bool UniDirectional() const { return FUniDirectional; }

    // The record buffers the updater reads: the active buffer with the new
    // values, and the old-values buffer refilled from the store's current
    // item (its rollback copy under cached updates). For a new row every old
    // value is null.
    uint8_t* NewRecBuf() const { return FActiveBuffer.get(); }
    uint8_t* OldRecBuf();
    // The field of a descriptor, nullptr when none shows it.
    TField* GetField(const TFieldDesc& desc) const;
    // The descriptor behind a field.
    TFieldDesc* GetFieldDesc(const TField& field) const;

    bool GetFieldData(const TField& field, void* dest, size_t destSize) const override;
    void SetFieldData(TField& field, const void* source) override;
    Variant GetFieldVariant(const TField& field) const override;
    void SetFieldVariant(TField& field, const Variant& value) override;
    TBlob* GetFieldBlob(const TField& field) const override;

    // Sizes of the record buffer.
    int RecBufSize() const { return FRecBufSize; }
    int BookmarkSize() const { return int(sizeof(TRecBookmark)); }

protected:
    // Creates the record store: a plain memory store here, the provider's
    // record set in descendants.
    virtual std::unique_ptr<TMemData> CreateIRecordSet();
    // Installs the store hooks and options on a new store.
    virtual void SetIRecordSet(std::unique_ptr<TMemData> recordSet);
    void FreeIRecordSet();
    virtual std::unique_ptr<TDataSetService> CreateDataSetService();
    void FreeDataSetService();

    // Buffers.
    std::unique_ptr<uint8_t[]> AllocRecordBuffer() override;
    void FreeRecordBuffer(uint8_t* buffer) override;
    TGetResult GetRecord(uint8_t* buffer, TGetMode mode) override;
    TRecInfo& RecInfo(uint8_t* buffer) const { return *reinterpret_cast<TRecInfo*>(buffer + FRecInfoOfs); }
    const TRecInfo& RecInfo(const uint8_t* buffer) const {
        return *reinterpret_cast<const TRecInfo*>(buffer + FRecInfoOfs);
    }
    TRecBookmark& Bookmark(uint8_t* buffer) const { return *reinterpret_cast<TRecBookmark*>(buffer + FBookmarkOfs); }
    // Releases the complex values a buffer holds of its own.
    void FreeRefComplexFields(uint8_t* buffer);

    // The cursor.
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return FIRecordSet && FIRecordSet->Active(); }
    void InternalFirst() override;
    void InternalLast() override;
    void InternalInitRecord(uint8_t* buffer) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalSetToRecord(uint8_t* buffer) override;
    TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) const override;
    void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) override;
    void CopyBookmark(const uint8_t* source, uint8_t* dest) override;
    void InternalInitFieldDefs() override;

    // Opens the store (the provider record set executes and fetches here).
    virtual void OpenIRecordSet();
    // Builds descriptors from field definitions for a store without a
    // provider (locally defined fields).
    void CreateFieldDescsFromDefs();
    // The provider describes the fields (true) or the field definitions
    // given by the user do (false, a plain memory dataset).
    virtual bool FieldDefsFromStore() const { return false; }
    // Field definitions carry the descriptors' required flag.
    virtual bool RequiredFieldsOption() const { return true; }
    // The field type of an internal type (the provider's type map).
    virtual TFieldType GetFieldType(uint16_t dataType) const;
    // The provider's part of the modifiable test.
    bool CanModify() const override;

    // The store hooks: hand the change to the updater unless only the memory
    // copy changes; the modified flag survives the call.
    virtual void DoPerformAppend();
    virtual void DoPerformDelete();
    virtual void DoPerformUpdate();

    // Where the buffer's record picked for the fields in the current state.
    uint8_t* GetActiveRecBuf() const;

    std::unique_ptr<TMemData> FIRecordSet;
    std::unique_ptr<TDataSetService> FDataSetService;
    std::unique_ptr<uint8_t[]> FOldValuesBuffer;
    int FRecInfoOfs = 0;
    int FBookmarkOfs = 0;
    int FRecBufSize = 0;
    bool FCachedUpdates = false;
    bool FLocalUpdate = false;
    bool FUniDirectional = false;
    // The query was opened forward-only (remembered at open).
    bool FOpenedUniDirectional = false;
};

}  // namespace orvane
