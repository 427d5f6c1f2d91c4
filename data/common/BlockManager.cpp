/*
 * Manages record items carved from blocks that the manager's TBlockArena provides. Each block is a
 * TBlockHeader followed by itemCount items, each a TItemHeader plus FRecordSize record bytes.
 * Blocks form a doubly linked list whose head, FFirstBlock, is the newest block. AllocItem takes
 * items from one free list that spans all blocks and fills it with a new block of DefaultItemCount
 * items when it runs empty; FreeItem returns items to it and hands a block back to the arena once
 * its last used item is freed. Records move in and out of items whole, by memcpy.
 */
#include "data/common/BlockManager.h"

#include <cstdlib>
#include <cstring>

#include "data/common/DAErrors.h"
#include "runtime/SysUtils.h"

namespace orvane {

// ===========================================================================
// Block manager
//
// A block is a header followed by its items; the manager's arena owns the
// block memory (the blocks link themselves into the manager's list).

TBlockManager::~TBlockManager() { FreeAllBlocks(); }

size_t TBlockManager::BlockBytes(int itemCount) const {
    // Example: with a 100-byte record, 10 items take sizeof(TBlockHeader) + 10 *
    // (sizeof(TItemHeader) + 100) bytes; FreeBlock computes the same size so the arena gets back
    // the size it handed out.
    return sizeof(TBlockHeader) + size_t(itemCount) * (sizeof(TItemHeader) + size_t(FRecordSize));
}

TBlockHeader* TBlockManager::AllocBlock(int itemCount) {
    // itemCount is stored in a uint16_t, hence the upper limit of 0xFFFF.
    Assert(itemCount > 0 && itemCount <= 0xFFFF, "Assertion failure");
    TBlockHeader* block = static_cast<TBlockHeader*>(FArena.Allocate(BlockBytes(itemCount)));
    block->itemCount = uint16_t(itemCount);
    block->usedItems = 0;
    block->next = nullptr;
    // The new block is linked behind the newest one through prev and becomes FFirstBlock.
    block->prev = FFirstBlock;
    if (FFirstBlock) FFirstBlock->next = block;
    FFirstBlock = block;
    ++FBlockCount;
    return block;
}

void TBlockManager::FreeBlock(TBlockHeader* block) {
    // A block with no next is the newest one, so FFirstBlock moves back to its prev.
    if (block->next)
        block->next->prev = block->prev;
    else
        FFirstBlock = block->prev;
    if (block->prev) block->prev->next = block->next;
    --FBlockCount;
    FArena.Release(block, BlockBytes(block->itemCount));
}

void TBlockManager::FreeAllBlocks() {
    // The arena gives its chunks back at once: no walk over the blocks.
    FArena.Clear();
    // Every item pointer, used or free, is invalid after the arena is cleared, so the lists and
    // count are reset to match.
    FFirstBlock = nullptr;
    FBlockCount = 0;
    FFirstFree = nullptr;
}

TItemHeader* TBlockManager::BlockItem(TBlockHeader* block, int index) const {
    uint8_t* base = reinterpret_cast<uint8_t*>(block) + sizeof(TBlockHeader);
    return reinterpret_cast<TItemHeader*>(base + size_t(index) * (sizeof(TItemHeader) + size_t(FRecordSize)));
}

void TBlockManager::AddFreeItem(TItemHeader* item) {
    // Free items are pushed at the head; the mark lets AllocItem and FreeItem assert an item's
    // state.
    item->mark = ItemFree;
    item->prev = nullptr;
    item->next = FFirstFree;
    if (FFirstFree) FFirstFree->prev = item;
    FFirstFree = item;
}

void TBlockManager::UnlinkFree(TItemHeader* item) {
    if (item->prev)
        item->prev->next = item->next;
    else
        FFirstFree = item->next;
    if (item->next) item->next->prev = item->prev;
    item->prev = item->next = nullptr;
}

TItemHeader* TBlockManager::AllocItem() {
    if (!FFirstFree) {
        TBlockHeader* block = AllocBlock(DefaultItemCount);
        // Pushed last to first, so the items are taken in block order.
        for (int i = DefaultItemCount - 1; i >= 0; --i) {
            TItemHeader* item = BlockItem(block, i);
            item->block = block;
            AddFreeItem(item);
        }
    }
    TItemHeader* item = FFirstFree;
    Assert(item->mark == ItemFree, "Assertion failure");
    UnlinkFree(item);
    item->mark = ItemUsed;
    item->rollback = nullptr;
    item->status = isUnmodified;
    item->updateResult = uaNone;
    item->recordNo = 0;
    item->filterState = fsNotChecked;
    // usedItems counts the block's items handed out; FreeItem frees the whole block instead of
    // letting it drop to zero.
    ++item->block->usedItems;
    return item;
}

void TBlockManager::FreeItem(TItemHeader* item) {
    Assert(item->mark == ItemUsed, "Assertion failure");
    item->mark = ItemFree;
    TBlockHeader* block = item->block;
    // Example: freeing one of 3 used items leaves 2 and puts the item on the free list; freeing
    // the last one frees the block instead.
    if (block->usedItems > 1) {
        --block->usedItems;
        AddFreeItem(item);
        return;
    }
    // The last used item: every other item of the block is on the free list.
    for (int i = 0; i < block->itemCount; ++i) {
        TItemHeader* other = BlockItem(block, i);
        if (other != item && other->mark == ItemFree) UnlinkFree(other);
    }
    FreeBlock(block);
}

void TBlockManager::PutRecord(const uint8_t* recBuf, TItemHeader* item) const {
    // Exactly FRecordSize bytes are copied, so recBuf must hold at least that many.
    std::memcpy(ItemRecord(item), recBuf, size_t(FRecordSize));
}

void TBlockManager::GetRecord(const TItemHeader* item, uint8_t* recBuf) const {
    std::memcpy(recBuf, ItemRecord(item), size_t(FRecordSize));
}

void TBlockManager::CopyRecord(const TItemHeader* source, TItemHeader* dest) const {
    std::memcpy(ItemRecord(dest), ItemRecord(source), size_t(FRecordSize));
}

}  // namespace orvane
