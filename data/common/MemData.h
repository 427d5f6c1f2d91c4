// The in-memory record store under every dataset (TMemData): records kept
// in items allocated in blocks, navigation, record numbers, cached updates
// and local sorting, on top of the record layout and field access of TData.
// Including this header gives the whole store: data types, shared objects,
// field descriptors, the string heap and the block manager.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <string_view>
#include <vector>

#include "data/common/Data.h"
#include "runtime/Classes.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"

namespace orvane {

// Records kept in memory: a doubly linked list of items, navigation, record
// numbers, cached updates and local sorting.
class TMemData : public TData {
public:
    TMemData();
    ~TMemData() override;

    // Cached updates keep changes in memory until applied; local update keeps
    // them only in memory.
    bool CachedUpdates() const { return FCachedUpdates; }
    void SetCachedUpdates(bool value);
    bool LocalUpdate() const { return FLocalUpdate; }
    void SetLocalUpdate(bool value) { FLocalUpdate = value; }

    // Navigation.
    void GetRecord(uint8_t* recBuf) override;
    void PutRecord(const uint8_t* recBuf) override;
    bool GetNextRecord(uint8_t* recBuf) override;
    bool GetPriorRecord(uint8_t* recBuf) override;
    void SetToBegin() override;
    void SetToEnd() override;
    int RecordCount() const override { return FRecordCount; }
    int RecordNo() const override;
    void SetRecordNo(int value) override;
    TItemHeader* CurrentItem() const { return FCurrentItem; }
    TItemHeader* FirstItem() const { return FFirstItem; }
    TItemHeader* LastItem() const { return FLastItem; }
    // The visible record number of an item (0 when hidden).
    int ItemRecordNo(const TItemHeader* item) const;
    int Generation() const { return FRefreshIteration; }

    // Editing.
    void AppendRecord(const uint8_t* recBuf) override;
    void InsertRecord(const uint8_t* recBuf) override;
    void UpdateRecord(const uint8_t* recBuf) override;
    void DeleteRecord() override;

    // Bookmarks.
    void GetBookmark(TRecBookmark& bookmark) const;
    void SetToBookmark(const TRecBookmark& bookmark);
    bool BookmarkValid(const TRecBookmark& bookmark) const;
    // -1, 0, 1 by position; invalid bookmarks sort first.
    int CompareBookmarks(const TRecBookmark& b1, const TRecBookmark& b2) const;

    // Cached updates.
    TItemStatus GetUpdateStatus() const;
    TUpdateAction GetUpdateResult() const;
    bool UpdatesPending() const { return FCache != nullptr; }
    // Any pending change of a modified or deleted record.
    bool HasUpdatedOrDeletedRecords() const;
    // Runs OnApplyRecord for every pending change, in order of first change,
    // with the store positioned on it; the action becomes its update result.
    std::function<void(TItemStatus status, TUpdateAction& action)> OnApplyRecord;
    void ApplyUpdates();
    // Makes the changes permanent: rollback copies and deleted items go.
    void CommitUpdates();
    // Reverts every pending change.
    void CancelUpdates();
    void RevertRecord();
    void ResetUpdateResults();
    // The record as it was before the first cached change (or as it is).
    void GetOldRecord(uint8_t* recBuf);

    // Fetches a block of rows; true when at least one record was added. The
    // plain store has no source of rows.
    virtual bool Fetch(bool backward = false);
    bool FullyFetched() const { return FFullyFetched; }

    // Provider side of fetching: allocate a block, write records into its
    // items, then hand it over (or free it again when no row came).
    TBlockHeader* AllocBlock(int itemCount) { return FBlockMan.AllocBlock(itemCount); }
    void FreeBlock(TBlockHeader* block) { FBlockMan.FreeBlock(block); }
    uint8_t* BlockRecord(TBlockHeader* block, int index) const {
        return TBlockManager::ItemRecord(FBlockMan.BlockItem(block, index));
    }
    void LinkFetchedBlock(TBlockHeader* block, int count, bool backward = false);
    TBlockManager& BlockManager() { return FBlockMan; }

    // Local sorting: "F1;F2 DESC;F3 CIS" (ASC, DESC, CIS = case-insensitive).
    const std::string& IndexFieldNames() const { return FIndexFieldNames; }
    void SetIndexFieldNames(const std::string& value);
    // Re-evaluates the filter of every record and renumbers.
    void Refilter();
    // Builds the record-number index now (dropped at the next change).
    void BuildRecordNoCache();

protected:
    void InitData() override;
    void FreeData() override;
    void FieldsLaidOut() override;

    void InsertItem(TItemHeader* item, TItemHeader* before);
    void UnlinkItem(TItemHeader* item);
    // Renumbering after an insert or a delete, the shorter way round.
    void RenumberAfterInsert(TItemHeader* item);
    void RenumberAfterDelete(TItemHeader* prevVisible, TItemHeader* nextVisible, int deletedNo);
    void RenumberAll();
    // Evaluates the filter (item states and the owner's hook) for an item.
    bool EvaluateFilter(TItemHeader* item);
    static bool Visible(const TItemHeader* item) { return item->filterState != fsRejected; }
    bool FilterActive() const;
    TItemHeader* NextVisible(TItemHeader* item) const;
    TItemHeader* PrevVisible(TItemHeader* item) const;
    TItemHeader* FirstVisible() const;
    TItemHeader* LastVisible() const;
    // Releases the complex values of every record (for heap values only when
    // the heap cannot free them wholesale).
    void FreeAllComplexValues();
    void ParseSortColumns();
    void AddCacheItem(TItemHeader* item);
    void RemoveCacheItem(TItemHeader* item);
    void FreeCache();
    void RevertItem(TItemHeader* item);
    void RemoveItem(TItemHeader* item);
    void Sort();
    int CompareItems(TItemHeader* a, TItemHeader* b) const;
    void DropRecordNoCache() { FRecordNoCache.clear(); }

    TBlockManager FBlockMan;
    TItemHeader* FFirstItem = nullptr;
    TItemHeader* FLastItem = nullptr;
    TItemHeader* FCurrentItem = nullptr;  // nil when at begin or at end
    int FRecordCount = 0;
    int FRecordNoOffset = 0;  // added to the stored record numbers
    int FRefreshIteration = 0;
    bool FCachedUpdates = false;
    bool FLocalUpdate = false;
    bool FFullyFetched = false;
    std::unique_ptr<TCacheItem> FCache;
    TCacheItem* FLastCacheItem = nullptr;
    std::string FIndexFieldNames;
    struct TSortColumn {
        int fieldNo;
        bool descending;
        bool caseInsensitive;
    };
    std::vector<TSortColumn> FSortColumns;
    std::vector<TItemHeader*> FRecordNoCache;
};

}  // namespace orvane
