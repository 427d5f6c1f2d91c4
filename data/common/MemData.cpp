/*
 * Keeps rows as a doubly linked list of item headers whose records live in blocks of a block
 * manager, with a current item and BOF/EOF flags as the cursor. Each item carries a status, an
 * update result, a filter state, an optional rollback copy and a record number stored relative to
 * FRecordNoOffset, so an insert or delete renumbers only the shorter side. Filtering hides items
 * (record number 0) without unlinking them, and sorting relinks the list. Without cached updates
 * the insert, update and delete hooks run before the store changes; with cached updates (and no
 * local update) changed items are queued in a singly linked cache list and later applied,
 * committed or cancelled. Bookmarks carry a generation number, so a stale one falls back to its
 * record number.
 */
#include "data/common/MemData.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "data/common/DAErrors.h"
#include "data/common/RecordValues.h"
#include "platform/AnsiStrings.h"
#include "runtime/SysUtils.h"

namespace orvane {

using namespace RecordValues;

// ===========================================================================
// TMemData

namespace {

// Every initialise of any store takes the next number, so a bookmark of an
// earlier generation is recognised as stale.
std::atomic<int> RefreshIterationCounter{0};
// One bit per item status: by default unmodified, updated and appended items show and deleted ones
// are hidden; FilterActive compares against this mask.
constexpr uint8_t DefaultFilterItemTypes = (1 << isUnmodified) | (1 << isUpdated) | (1 << isAppended);
}

TMemData::TMemData() { InitData(); }

TMemData::~TMemData() {
    // The blob and variant objects of the records are not owned by the
    // blocks; give them back before the blocks go.
    FreeAllComplexValues();
    FreeCache();
}

// Turning cached updates off is refused while the cache list holds items; turning them on is
// always allowed.
void TMemData::SetCachedUpdates(bool value) {
    if (value == FCachedUpdates) return;
    if (!value && FCache) throw EDatabaseError("Cannot turn cached updates off while updates are pending");
    FCachedUpdates = value;
}

// Only the list and counters are reset; the blocks are not freed here (FreeData frees them first).
// The new generation number makes every earlier bookmark stale.
void TMemData::InitData() {
    TData::InitData();
    FFirstItem = FLastItem = FCurrentItem = nullptr;
    FRecordCount = 0;
    FRecordNoOffset = 0;
    FRefreshIteration = ++RefreshIterationCounter;
    FFullyFetched = false;
    DropRecordNoCache();
}

// Rollback copies hold their own references, so their values are released along with the items'.
// When no heap memory is in use and every complex field lives in the heap there is nothing to
// release and the walk is skipped.
void TMemData::FreeAllComplexValues() {
    if (!FHasComplexFields) return;
    // Clearing the heap frees every heap value taken from its blocks; only
    // large pieces, blobs and variants need a release one by one.
    bool withHeap = FStringHeap->SysGetMemUsed();
    bool withShared = false;
    ForEachComplexField(true, [&](const TFieldDesc* f) {
        if (!Ownership(*f).inStringHeap) withShared = true;
    });
    if (!withHeap && !withShared) return;
    auto release = [&](uint8_t* rec) {
        ForEachComplexField(true, [&](const TFieldDesc* f) {
            if (withHeap || !Ownership(*f).inStringHeap) ReleaseComplex(*f, rec);
        });
    };
    for (TItemHeader* item = FFirstItem; item; item = item->next) {
        release(TBlockManager::ItemRecord(item));
        if (item->rollback) release(TBlockManager::ItemRecord(item->rollback));
    }
}

// Values go before the heap and blocks that hold them; InitData then starts a new generation.
void TMemData::FreeData() {
    FreeAllComplexValues();
    FreeCache();
    FStringHeap->Clear();
    FBlockMan.FreeAllBlocks();
    InitData();
}

void TMemData::FieldsLaidOut() {
    // The record size may only change while no block exists, as existing blocks were laid out with
    // the old size.
    Assert(FBlockMan.BlockCount() == 0 || FBlockMan.RecordSize() == FRecordSize, "Assertion failure");
    FBlockMan.SetRecordSize(FRecordSize);
    // Field numbers may have changed, so the sort columns are parsed again from the stored text
    // and the rows resorted when open.
    FSortColumns.clear();
    if (!FIndexFieldNames.empty()) {
        ParseSortColumns();
        if (FActive) Sort();
    }
}

// --- the item list

void TMemData::InsertItem(TItemHeader* item, TItemHeader* before) {
    // A null position appends at the tail; otherwise the item goes just before the given one.
    // Counts and record numbers are left to the caller.
    if (!before) {
        item->prev = FLastItem;
        item->next = nullptr;
        if (FLastItem)
            FLastItem->next = item;
        else
            FFirstItem = item;
        FLastItem = item;
    } else {
        item->next = before;
        item->prev = before->prev;
        if (before->prev)
            before->prev->next = item;
        else
            FFirstItem = item;
        before->prev = item;
    }
}

void TMemData::UnlinkItem(TItemHeader* item) {
    if (item->prev)
        item->prev->next = item->next;
    else
        FFirstItem = item->next;
    if (item->next)
        item->next->prev = item->prev;
    else
        FLastItem = item->prev;
    // Cleared so the unlinked item keeps no stale neighbours.
    item->prev = item->next = nullptr;
}

bool TMemData::FilterActive() const {
    return OnFilterRecord || FFilterItemTypes != DefaultFilterItemTypes;
}

bool TMemData::EvaluateFilter(TItemHeader* item) {
    // The status bit is tested first and OnFilterRecord runs only when it passes: with the default
    // mask a deleted item is rejected without calling the handler. The result is kept in
    // filterState.
    bool ok = ((FFilterItemTypes >> item->status) & 1) != 0;
    if (ok && OnFilterRecord) ok = OnFilterRecord(TBlockManager::ItemRecord(item));
    item->filterState = ok ? fsAccepted : fsRejected;
    return ok;
}

TItemHeader* TMemData::NextVisible(TItemHeader* item) const {
    TItemHeader* x = item->next;
    while (x && !Visible(x)) x = x->next;
    return x;
}

TItemHeader* TMemData::PrevVisible(TItemHeader* item) const {
    TItemHeader* x = item->prev;
    while (x && !Visible(x)) x = x->prev;
    return x;
}

TItemHeader* TMemData::FirstVisible() const {
    TItemHeader* x = FFirstItem;
    while (x && !Visible(x)) x = x->next;
    return x;
}

TItemHeader* TMemData::LastVisible() const {
    TItemHeader* x = FLastItem;
    while (x && !Visible(x)) x = x->prev;
    return x;
}

// --- record numbers
//
// An item stores its record number less FRecordNoOffset, so that a change
// near the start can renumber the few items before it (shifting the offset)
// instead of all items after it. Visible items always store a number >= 1,
// which keeps 0 free for hidden items and the offset at or below 0.

int TMemData::ItemRecordNo(const TItemHeader* item) const {
    // A stored 0 marks a hidden item and stays 0 regardless of the offset.
    return item->recordNo ? item->recordNo + FRecordNoOffset : 0;
}

// Numbers visible items 1..n in list order with offset 0, and recounts them; hidden items get 0.
void TMemData::RenumberAll() {
    int n = 0;
    for (TItemHeader* x = FFirstItem; x; x = x->next) x->recordNo = Visible(x) ? ++n : 0;
    FRecordNoOffset = 0;
    FRecordCount = n;
    DropRecordNoCache();
}

// The caller has already counted the new item. The side with fewer items is renumbered, but moving
// backward needs the first visible item's stored number above 1 so that decrementing keeps it at
// least 1. Example: offset -3, first stored 4 (actual 1), insert at 3: offset becomes -2, the two
// predecessors go from 4, 5 to 3, 4 (still actual 1, 2), the new item stores 5 (actual 3), and
// every successor's actual number rises by one without being touched.
void TMemData::RenumberAfterInsert(TItemHeader* item) {
    TItemHeader* p = PrevVisible(item);
    TItemHeader* nx = NextVisible(item);
    int no = p ? ItemRecordNo(p) + 1 : 1;
    int before = no - 1, after = FRecordCount - no;
    bool backward = false;
    if (before < after) {
        TItemHeader* first = p ? FirstVisible() : nx;
        backward = first && first->recordNo > 1;
    }
    if (backward) {
        ++FRecordNoOffset;
        for (TItemHeader* x = p; x; x = PrevVisible(x)) --x->recordNo;
        item->recordNo = no - FRecordNoOffset;
    } else {
        item->recordNo = no - FRecordNoOffset;
        for (TItemHeader* x = nx; x; x = NextVisible(x)) ++x->recordNo;
    }
}

// The caller has already dropped the count and hidden or unlinked the item, so after counts the
// items that follow it. Example: deleting number 2 of 10 gives before 1 and after 8: the single
// predecessor's stored number rises and the offset drops by one, so it keeps its actual number
// while all successors fall by one.
void TMemData::RenumberAfterDelete(TItemHeader* prevVisible, TItemHeader* nextVisible, int deletedNo) {
    int before = deletedNo - 1, after = FRecordCount - before;
    if (before < after) {
        for (TItemHeader* x = prevVisible; x; x = PrevVisible(x)) ++x->recordNo;
        --FRecordNoOffset;
    } else {
        for (TItemHeader* x = nextVisible; x; x = NextVisible(x)) --x->recordNo;
    }
    if (FRecordCount == 0) FRecordNoOffset = 0;
}

int TMemData::RecordNo() const { return FCurrentItem ? ItemRecordNo(FCurrentItem) : 0; }

// Maps record number minus 1 to the item; any change to the list drops it through
// DropRecordNoCache.
void TMemData::BuildRecordNoCache() {
    FRecordNoCache.clear();
    FRecordNoCache.reserve(size_t(FRecordCount));
    for (TItemHeader* x = FirstVisible(); x; x = NextVisible(x)) FRecordNoCache.push_back(x);
}

// Numbers below 1, or beyond the count once fetching stops, leave the position unchanged. The
// cache is only built once everything is fetched, since a later fetch would add rows. Without it
// the walk starts from the nearest of first, current and last: with 100 records, current 60 and
// target 90, the distances are 89, 30 and 10, so it walks 10 steps back from the last.
void TMemData::SetRecordNo(int value) {
    if (value < 1) return;
    while (value > FRecordCount && !FFullyFetched && Fetch(false)) {
    }
    if (value > FRecordCount) return;
    if (FRecordNoCache.empty() && FFullyFetched) BuildRecordNoCache();
    TItemHeader* target = nullptr;
    if (!FRecordNoCache.empty()) {
        target = FRecordNoCache[size_t(value - 1)];
    } else {
        // Walk from whichever of first, current and last is nearest.
        int cur = RecordNo();
        int dFirst = value - 1, dLast = FRecordCount - value;
        int dCur = cur ? std::abs(value - cur) : INT32_MAX;
        if (dCur <= dFirst && dCur <= dLast) {
            target = FCurrentItem;
            for (int i = cur; i < value; ++i) target = NextVisible(target);
            for (int i = cur; i > value; --i) target = PrevVisible(target);
        } else if (dFirst <= dLast) {
            target = FirstVisible();
            for (int i = 1; i < value; ++i) target = NextVisible(target);
        } else {
            target = LastVisible();
            for (int i = FRecordCount; i > value; --i) target = PrevVisible(target);
        }
    }
    FCurrentItem = target;
    FBof = FEof = false;
}

// --- navigation

void TMemData::SetToBegin() {
    FCurrentItem = nullptr;
    FBof = true;
    // An empty store is at BOF and EOF together.
    FEof = FRecordCount == 0;
}

void TMemData::SetToEnd() {
    FCurrentItem = nullptr;
    FEof = true;
    FBof = FRecordCount == 0;
}

void TMemData::GetRecord(uint8_t* recBuf) {
    Assert(FCurrentItem != nullptr, "Assertion failure");
    FBlockMan.GetRecord(FCurrentItem, recBuf);
    // The calculated area is only filled when there is one and a handler is set.
    if (FCalcRecordSize > 0 && OnCalcFields) OnCalcFields(recBuf);
}

void TMemData::PutRecord(const uint8_t* recBuf) {
    Assert(FCurrentItem != nullptr, "Assertion failure");
    FBlockMan.PutRecord(recBuf, FCurrentItem);
    // The values changed, so the cached filter result no longer holds; it is not re-evaluated
    // here.
    FCurrentItem->filterState = fsNotChecked;
}

bool TMemData::GetNextRecord(uint8_t* recBuf) {
    for (;;) {
        // Without a current item a forward read starts at the first visible item only from BOF;
        // from EOF it fails.
        TItemHeader* cand = FCurrentItem ? NextVisible(FCurrentItem) : (FBof ? FirstVisible() : nullptr);
        if (cand) {
            FCurrentItem = cand;
            FBof = FEof = false;
            if (recBuf) GetRecord(recBuf);
            return true;
        }
        // Past the last fetched record: fetch the next block, if any.
        if ((FCurrentItem || FBof) && !FFullyFetched && Fetch(false)) continue;
        break;
    }
    FCurrentItem = nullptr;
    FEof = true;
    FBof = FRecordCount == 0;
    return false;
}

bool TMemData::GetPriorRecord(uint8_t* recBuf) {
    // Reading backward never fetches; from EOF with no current item it lands on the last visible
    // item, but an empty store (both flags set) has none.
    TItemHeader* cand = FCurrentItem ? PrevVisible(FCurrentItem) : ((FEof && !FBof) ? LastVisible() : nullptr);
    if (cand) {
        FCurrentItem = cand;
        FBof = FEof = false;
        if (recBuf) GetRecord(recBuf);
        return true;
    }
    FCurrentItem = nullptr;
    FBof = true;
    FEof = FRecordCount == 0;
    return false;
}

// --- editing

void TMemData::InsertRecord(const uint8_t* recBuf) {
    // The server hook runs before anything changes, so if it raises the store is left as it was.
    if (!FCachedUpdates && OnAppend) OnAppend();  // the server-side insert
    // The new item goes before the current one; at BOF before the first; otherwise (EOF, no
    // current item) at the end.
    TItemHeader* before = FCurrentItem ? FCurrentItem : (FBof ? FFirstItem : nullptr);
    TItemHeader* item = FBlockMan.AllocItem();
    InsertItem(item, before);
    FBlockMan.PutRecord(recBuf, item);
    ReleaseBlobChanges(TBlockManager::ItemRecord(item));
    if (FCachedUpdates && !FLocalUpdate) {
        item->status = isAppended;
        item->updateResult = uaNone;
        AddCacheItem(item);
    }
    FCurrentItem = item;
    FBof = FEof = false;
    DropRecordNoCache();
    // A row hidden by the filter gets record number 0 and is not counted.
    if (EvaluateFilter(item)) {
        ++FRecordCount;
        RenumberAfterInsert(item);
    } else {
        item->recordNo = 0;
    }
    // Sorting relinks the new item into place and renumbers every item.
    if (!FSortColumns.empty()) Sort();
}

void TMemData::AppendRecord(const uint8_t* recBuf) {
    // No current item and EOF make InsertRecord link the item at the end.
    FCurrentItem = nullptr;
    FBof = false;
    FEof = true;
    InsertRecord(recBuf);
}

void TMemData::UpdateRecord(const uint8_t* recBuf) {
    TItemHeader* item = FCurrentItem;
    Assert(item != nullptr, "Assertion failure");
    // Without caching the server hook runs first; under local update only the values change; under
    // caching an item is queued on its first change.
    if (!FCachedUpdates) {
        if (OnUpdate) OnUpdate();  // the server-side update
    } else if (!FLocalUpdate) {
        if (item->status == isUnmodified) AddCacheItem(item);
        // An appended item not yet applied stays appended and gets no rollback copy, since
        // reverting removes it. Otherwise only the first change makes a rollback copy, so it keeps
        // the values from before every cached edit; it takes its own references to the complex
        // values.
        if (!(item->status == isAppended && item->updateResult != uaApplied)) {
            item->status = isUpdated;
            if (!item->rollback) {
                TItemHeader* rollback = FBlockMan.AllocItem();
                FBlockMan.CopyRecord(item, rollback);
                AddRefComplexFields(TBlockManager::ItemRecord(rollback));
                item->rollback = rollback;
            }
        }
        item->updateResult = uaNone;
    }
    bool wasVisible = Visible(item);
    FBlockMan.PutRecord(recBuf, item);
    DropRecordNoCache();
    if (!FSortColumns.empty()) Sort();
    // A visible item the new values no longer pass is hidden and the numbers after it shift down.
    if (FilterActive() && wasVisible && !EvaluateFilter(item)) {
        TItemHeader* p = PrevVisible(item);
        TItemHeader* nx = NextVisible(item);
        int no = ItemRecordNo(item);
        item->recordNo = 0;
        --FRecordCount;
        RenumberAfterDelete(p, nx, no);
    }
}

void TMemData::DeleteRecord() {
    TItemHeader* item = FCurrentItem;
    Assert(item != nullptr, "Assertion failure");
    // Make sure a neighbour exists to move to.
    if (!NextVisible(item) && !FFullyFetched) Fetch(false);
    bool cached = FCachedUpdates && !FLocalUpdate;
    TItemHeader* p = PrevVisible(item);
    TItemHeader* nx = NextVisible(item);
    int no = ItemRecordNo(item);
    // A row not cached, or one cached as appended that the server never saw, is removed outright
    // along with its cache entry, values and rollback copy; any other cached row is only marked
    // deleted and stays in the list.
    if (!cached || item->status == isAppended) {
        if (!FCachedUpdates && OnDelete) OnDelete();  // the server-side delete
        if (cached) RemoveCacheItem(item);
        FreeComplexFields(TBlockManager::ItemRecord(item));
        if (item->rollback) {
            FreeComplexFields(TBlockManager::ItemRecord(item->rollback));
            FBlockMan.FreeItem(item->rollback);
        }
        UnlinkItem(item);
        bool wasVisible = Visible(item);
        FBlockMan.FreeItem(item);
        if (wasVisible) {
            --FRecordCount;
            RenumberAfterDelete(p, nx, no);
        }
    } else {
        if (item->status == isUnmodified) AddCacheItem(item);
        item->status = isDeleted;
        item->updateResult = uaNone;
        // With the default mask a deleted item is rejected and hidden; a mask that shows deleted
        // items keeps its number.
        if (!EvaluateFilter(item) && no) {
            item->recordNo = 0;
            --FRecordCount;
            RenumberAfterDelete(p, nx, no);
        }
    }
    DropRecordNoCache();
    // The cursor moves to the next visible row, else the previous; with none left it sits at BOF
    // and EOF.
    FCurrentItem = nx ? nx : p;
    if (FCurrentItem) {
        FBof = FEof = false;
    } else {
        FBof = true;
        FEof = true;
    }
}

// --- fetching

bool TMemData::Fetch(bool) {
    // Descendants override this to read rows and link them through LinkFetchedBlock.
    FFullyFetched = true;  // the plain store has no further rows
    return false;
}

// Each item is initialised as unmodified and unfiltered. Forward, an accepted item takes the next
// number, e.g. offset -2 and count 5 store 7; backward, each item goes before the current first,
// so the block's later items precede its earlier ones, and everything is renumbered.
// OnRecordFetched runs only without calculated fields.
void TMemData::LinkFetchedBlock(TBlockHeader* block, int count, bool backward) {
    DropRecordNoCache();
    bool filter = FilterActive();
    bool hook = OnRecordFetched && FCalcRecordSize == 0;
    for (int i = 0; i < count; ++i) {
        TItemHeader* item = FBlockMan.BlockItem(block, i);
        item->block = block;
        item->mark = TBlockManager::ItemUsed;
        item->rollback = nullptr;
        item->status = isUnmodified;
        item->updateResult = uaNone;
        item->filterState = fsNotChecked;
        InsertItem(item, backward ? FFirstItem : nullptr);
        if (hook) OnRecordFetched(TBlockManager::ItemRecord(item));
        if (filter && !EvaluateFilter(item)) {
            item->recordNo = 0;
        } else if (!backward) {
            ++FRecordCount;
            item->recordNo = FRecordCount - FRecordNoOffset;
        }
    }
    if (backward) RenumberAll();
    // A block with spare items means the source ran out, so a forward fetch is complete.
    if (count < block->itemCount) {
        // Spare items go on the free list. They were never written, so they
        // hold no values to release.
        for (int i = count; i < block->itemCount; ++i) {
            TItemHeader* item = FBlockMan.BlockItem(block, i);
            item->block = block;
            FBlockMan.AddFreeItem(item);
        }
        if (!backward) FFullyFetched = true;
    }
    block->usedItems = uint16_t(count);
    // Rows arrived while the cursor sat at BOF, so it is no longer at EOF as well.
    if (FBof && FRecordCount > 0) FEof = false;
}

// --- bookmarks

void TMemData::GetBookmark(TRecBookmark& bookmark) const {
    bookmark.refreshIteration = FRefreshIteration;
    bookmark.item = FCurrentItem;
    // The record number is kept for when the item pointer becomes stale.
    bookmark.order = RecordNo();
}

bool TMemData::BookmarkValid(const TRecBookmark& bookmark) const {
    return bookmark.refreshIteration == FRefreshIteration && bookmark.item != nullptr;
}

void TMemData::SetToBookmark(const TRecBookmark& bookmark) {
    if (BookmarkValid(bookmark)) {
        FCurrentItem = bookmark.item;
        FBof = FEof = false;
    } else {
        // A stale bookmark goes to its record number; a number out of range leaves the position as
        // it was.
        SetRecordNo(bookmark.order);
    }
}

int TMemData::CompareBookmarks(const TRecBookmark& b1, const TRecBookmark& b2) const {
    bool v1 = BookmarkValid(b1), v2 = BookmarkValid(b2);
    // Two invalid bookmarks compare equal, and an invalid one comes before a valid one.
    if (!v1 || !v2) return v1 == v2 ? 0 : (v1 ? 1 : -1);
    if (b1.item == b2.item) return 0;
    int n1 = ItemRecordNo(b1.item), n2 = ItemRecordNo(b2.item);
    // A hidden item has number 0, so its bookmark's recorded number is used instead.
    if (!n1) n1 = b1.order;
    if (!n2) n2 = b2.order;
    return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
}

// --- cached updates

TItemStatus TMemData::GetUpdateStatus() const {
    return FCurrentItem ? TItemStatus(FCurrentItem->status) : isUnmodified;
}

TUpdateAction TMemData::GetUpdateResult() const {
    return FCurrentItem ? TUpdateAction(FCurrentItem->updateResult) : uaNone;
}

// Appends at the tail in constant time through FLastCacheItem. Callers queue an item only while it
// is unmodified or newly inserted, so it is not queued twice.
void TMemData::AddCacheItem(TItemHeader* item) {
    auto entry = std::make_unique<TCacheItem>();
    entry->item = item;
    TCacheItem* raw = entry.get();
    if (!FCache)
        FCache = std::move(entry);
    else
        FLastCacheItem->next = std::move(entry);
    FLastCacheItem = raw;
}

// Unlinks the first entry for the item and moves the tail back when that entry was last; an absent
// item changes nothing.
void TMemData::RemoveCacheItem(TItemHeader* item) {
    std::unique_ptr<TCacheItem>* link = &FCache;
    TCacheItem* prev = nullptr;
    while (*link) {
        if ((*link)->item == item) {
            std::unique_ptr<TCacheItem> rest = std::move((*link)->next);
            *link = std::move(rest);
            if (!*link) FLastCacheItem = prev;
            return;
        }
        prev = link->get();
        link = &(*link)->next;
    }
}

void TMemData::FreeCache() {
    while (FCache) FCache = std::move(FCache->next);  // iteratively: lists may be long
    FLastCacheItem = nullptr;
}

bool TMemData::HasUpdatedOrDeletedRecords() const {
    for (TCacheItem* e = FCache.get(); e; e = e->next.get())
        if (e->item->status == isUpdated || e->item->status == isDeleted) return true;
    return false;
}

// The record count and numbers are not adjusted here; the callers call Refilter afterwards, which
// renumbers everything.
void TMemData::RemoveItem(TItemHeader* item) {
    FreeComplexFields(TBlockManager::ItemRecord(item));
    if (item->rollback) {
        FreeComplexFields(TBlockManager::ItemRecord(item->rollback));
        FBlockMan.FreeItem(item->rollback);
        item->rollback = nullptr;
    }
    if (FCurrentItem == item) {
        TItemHeader* nx = NextVisible(item);
        FCurrentItem = nx ? nx : PrevVisible(item);
    }
    UnlinkItem(item);
    FBlockMan.FreeItem(item);
}

void TMemData::RevertItem(TItemHeader* item) {
    // An appended item has no earlier state, so reverting removes it.
    if (item->status == isAppended) {
        RemoveItem(item);
        return;
    }
    if (item->rollback) {
        // The item takes over the rollback copy's values (and its references).
        FreeComplexFields(TBlockManager::ItemRecord(item));
        FBlockMan.CopyRecord(item->rollback, item);
        FBlockMan.FreeItem(item->rollback);
        item->rollback = nullptr;
    }
    item->status = isUnmodified;
    item->updateResult = uaNone;
}

// The current item is set to each entry so the handler reads that row. Without a handler every
// entry counts as applied; with one the default is uaFail, uaRetry repeats the call, and uaAbort
// stops the walk leaving later entries untouched. Entries already applied are skipped, and the
// cache is kept until commit or cancel.
void TMemData::ApplyUpdates() {
    for (TCacheItem* e = FCache.get(); e; e = e->next.get()) {
        TItemHeader* item = e->item;
        if (item->updateResult == uaApplied) continue;
        FCurrentItem = item;
        FBof = FEof = false;
        TUpdateAction action;
        do {
            action = OnApplyRecord ? uaFail : uaApplied;
            if (OnApplyRecord) OnApplyRecord(TItemStatus(item->status), action);
        } while (action == uaRetry);
        item->updateResult = action;
        if (action == uaAbort) break;
    }
}

// Rollback copies are discarded, deleted items removed and the others marked unmodified; the cache
// is then emptied and the list refiltered, which renumbers after the removals.
void TMemData::CommitUpdates() {
    for (TCacheItem* e = FCache.get(); e; e = e->next.get()) {
        TItemHeader* item = e->item;
        if (item->rollback) {
            FreeComplexFields(TBlockManager::ItemRecord(item->rollback));
            FBlockMan.FreeItem(item->rollback);
            item->rollback = nullptr;
        }
        if (item->status == isDeleted) {
            RemoveItem(item);
        } else {
            item->status = isUnmodified;
            item->updateResult = uaNone;
            ReleaseBlobChanges(TBlockManager::ItemRecord(item));
        }
    }
    FreeCache();
    Refilter();
}

void TMemData::CancelUpdates() {
    for (TCacheItem* e = FCache.get(); e; e = e->next.get()) RevertItem(e->item);
    FreeCache();
    Refilter();
}

// An unmodified item has nothing to revert; otherwise it leaves the cache and takes back its
// earlier values, or is removed if it was appended.
void TMemData::RevertRecord() {
    TItemHeader* item = FCurrentItem;
    Assert(item != nullptr, "Assertion failure");
    if (item->status == isUnmodified) return;
    RemoveCacheItem(item);
    RevertItem(item);
    Refilter();
}

void TMemData::ResetUpdateResults() {
    for (TCacheItem* e = FCache.get(); e; e = e->next.get()) e->item->updateResult = uaNone;
}

void TMemData::GetOldRecord(uint8_t* recBuf) {
    Assert(FCurrentItem != nullptr, "Assertion failure");
    // Read straight from the blocks, so the calculated-fields handler does not run for old values.
    FBlockMan.GetRecord(FCurrentItem->rollback ? FCurrentItem->rollback : FCurrentItem, recBuf);
}

// Every item is re-evaluated and renumbered; a current item now hidden moves to its next visible
// neighbour, else the previous one, and with none the cursor goes to BOF.
void TMemData::Refilter() {
    for (TItemHeader* x = FFirstItem; x; x = x->next) EvaluateFilter(x);
    RenumberAll();
    if (FCurrentItem && !Visible(FCurrentItem)) {
        TItemHeader* nx = NextVisible(FCurrentItem);
        FCurrentItem = nx ? nx : PrevVisible(FCurrentItem);
    }
    if (!FCurrentItem) {
        FBof = true;
        FEof = FRecordCount == 0;
    }
}

// --- local sorting

void TMemData::SetIndexFieldNames(const std::string& value) {
    // The text is kept even without fields, for FieldsLaidOut to parse later; an empty text stops
    // sorting but leaves the current order.
    FIndexFieldNames = value;
    FSortColumns.clear();
    if (value.empty() || FFields.Count() == 0) return;
    ParseSortColumns();
    if (FActive) Sort();
}

// The text is ';'-separated items of a field name followed by optional ASC, DESC or CIS, e.g.
// "Name DESC CIS; Id" gives two columns. An empty item is an error except after a final ';': "A;"
// parses, ";A" and "A;;B" do not. FSortColumns is replaced only once the whole text parses.
void TMemData::ParseSortColumns() {
    std::vector<TSortColumn> columns;
    size_t start = 0;
    const std::string& text = FIndexFieldNames;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string item = Trim(text.substr(start, end - start));
        if (item.empty()) {
            if (end == text.size() && start > 0) break;  // a trailing ';'
            throw EDatabaseError("Invalid IndexFieldNames format!");
        }
        std::vector<std::string> words;
        size_t i = 0;
        while (i < item.size()) {
            while (i < item.size() && item[i] == ' ') ++i;
            size_t j = i;
            while (j < item.size() && item[j] != ' ') ++j;
            if (j > i) words.push_back(item.substr(i, j - i));
            i = j;
        }
        TSortColumn column{FFields.FieldByName(words[0])->fieldNo, false, false};
        for (size_t w = 1; w < words.size(); ++w) {
            if (SameText(words[w], "ASC"))
                column.descending = false;
            else if (SameText(words[w], "DESC"))
                column.descending = true;
            else if (SameText(words[w], "CIS"))
                column.caseInsensitive = true;
            else
                throw EDatabaseError("Invalid IndexFieldNames format!");
        }
        columns.push_back(column);
        start = end + 1;
    }
    FSortColumns = std::move(columns);
}

// The first column that differs decides; a descending column negates its result.
int TMemData::CompareItems(TItemHeader* a, TItemHeader* b) const {
    for (const TSortColumn& c : FSortColumns) {
        int r = CompareFields(TBlockManager::ItemRecord(a), TBlockManager::ItemRecord(b), c.fieldNo,
                              c.caseInsensitive);
        if (r) return c.descending ? -r : r;
    }
    return 0;
}

// Hidden items are sorted and relinked too; the stable sort keeps rows with equal keys in their
// previous order, and the list is renumbered afterwards.
void TMemData::Sort() {
    std::vector<TItemHeader*> items;
    items.reserve(size_t(FRecordCount));  // the visible ones; hidden items are few
    for (TItemHeader* x = FFirstItem; x; x = x->next) items.push_back(x);
    std::stable_sort(items.begin(), items.end(),
                     [this](TItemHeader* a, TItemHeader* b) { return CompareItems(a, b) < 0; });
    FFirstItem = FLastItem = nullptr;
    for (TItemHeader* x : items) InsertItem(x, nullptr);
    RenumberAll();
}

}  // namespace orvane
