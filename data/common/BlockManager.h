// Items and blocks: the packed headers of the records a store keeps in
// memory, the block manager (TBlockManager) that allocates them, the
// cached-updates entry (TCacheItem) and the bookmark (TRecBookmark).
#pragma once

#include <cstdint>
#include <memory>

#include "data/common/BlockArena.h"
#include "runtime/Classes.h"

namespace orvane {

// Items and blocks.

// Item and block headers are packed: the layout is the item header, then the
// record bytes, item after item, in one block allocation.
#pragma pack(push, 1)
struct TBlockHeader;
struct TItemHeader {
    TBlockHeader* block;     // the block that holds the item
    TItemHeader* prev;       // record list (or free list) neighbours
    TItemHeader* next;
    TItemHeader* rollback;   // the record before the first cached change
    uint8_t status;          // TItemStatus
    uint8_t updateResult;    // TUpdateAction; uaNone = not applied yet
    int32_t recordNo;        // 1-based among the visible records; 0 hidden
    uint8_t mark;            // ItemFree / ItemUsed
    uint8_t filterState;     // TItemFilterState
};
struct TBlockHeader {
    uint16_t itemCount;
    uint16_t usedItems;
    TBlockHeader* next;      // the block allocated after this one
    TBlockHeader* prev;      // the block allocated before this one
};
#pragma pack(pop)

enum TItemStatus : uint8_t { isUnmodified = 0, isUpdated = 1, isAppended = 2, isDeleted = 3 };
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied, uaNone };
enum TItemFilterState : uint8_t { fsNotChecked = 0, fsAccepted = 1, fsRejected = 2 };

// Allocates items in blocks and keeps one list of free items across blocks.
class TBlockManager : public TObject {
public:
    static constexpr uint8_t ItemFree = 0xDD;
    static constexpr uint8_t ItemUsed = 0xEE;
    static constexpr int DefaultItemCount = 10;

    TBlockManager() = default;
    ~TBlockManager() override;
    TBlockManager(const TBlockManager&) = delete;
    TBlockManager& operator=(const TBlockManager&) = delete;

    // The record bytes each item carries.
    int RecordSize() const { return FRecordSize; }
    void SetRecordSize(int size) { FRecordSize = size; }

    // A block with room for itemCount items, put at the head of the block
    // list; its items are not yet marked or linked.
    TBlockHeader* AllocBlock(int itemCount);
    // Frees a block (its items must no longer be on the free list; the
    // record size must be the one it was allocated with).
    void FreeBlock(TBlockHeader* block);
    void FreeAllBlocks();

    TItemHeader* AllocItem();
    void FreeItem(TItemHeader* item);
    // Puts an item of a block on the free list, marked free.
    void AddFreeItem(TItemHeader* item);

    TItemHeader* BlockItem(TBlockHeader* block, int index) const;
    static uint8_t* ItemRecord(TItemHeader* item) {
        return reinterpret_cast<uint8_t*>(item) + sizeof(TItemHeader);
    }
    static const uint8_t* ItemRecord(const TItemHeader* item) {
        return reinterpret_cast<const uint8_t*>(item) + sizeof(TItemHeader);
    }
    void PutRecord(const uint8_t* recBuf, TItemHeader* item) const;
    void GetRecord(const TItemHeader* item, uint8_t* recBuf) const;
    void CopyRecord(const TItemHeader* source, TItemHeader* dest) const;

    TBlockHeader* FirstBlock() const { return FFirstBlock; }
    TItemHeader* FirstFree() const { return FFirstFree; }
    int BlockCount() const { return FBlockCount; }

private:
    void UnlinkFree(TItemHeader* item);
    size_t BlockBytes(int itemCount) const;

    TBlockArena FArena;
    int FRecordSize = 0;
    TBlockHeader* FFirstBlock = nullptr;  // newest first
    TItemHeader* FFirstFree = nullptr;
    int FBlockCount = 0;
};

// One entry of the cached-updates list.
class TCacheItem : public TObject {
public:
    TItemHeader* item = nullptr;
    std::unique_ptr<TCacheItem> next;
};

// A position that survives navigation: valid while the store is not
// re-initialised (the generation number changes at every initialise).
#pragma pack(push, 1)
struct TRecBookmark {
    int32_t refreshIteration;
    TItemHeader* item;
    int32_t order;
};
#pragma pack(pop)

}  // namespace orvane
