/*
 * Threads items into singly linked lists through the first pointer-sized word of each item, so
 * moving one between lists allocates nothing. After initialisation, queue operations change the
 * list and its count together under the queue's mutex; the bare lists and the pools take no lock,
 * so their callers must serialise access. Initialisation can carve one zeroed block into items and
 * link them all in. Disposal frees that block whole, so its items must no longer be in use
 * anywhere.
 */
#include "transport/queue.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

void*& LinkOf(void* item) { return *static_cast<void**>(item); }

// Caller holds the mutex (or owns the list alone).
void ListAppend(void*& first, void*& last, void* item) {
    LinkOf(item) = nullptr;
    if (last)
        LinkOf(last) = item;
    else
        first = item;
    last = item;
}

// Unlinks item when present; answers true when it was found.
bool ListRemove(void*& first, void*& last, void* item) {
    void* prev = nullptr;
    // prev trails cur by one node because the links run only forward; it stays null while cur is
    // the first item.
    for (void* cur = first; cur; prev = cur, cur = LinkOf(cur)) {
        if (cur != item) continue;
        if (prev)
            LinkOf(prev) = LinkOf(cur);
        else
            first = LinkOf(cur);
        // Removing the tail moves last back to prev, which is null when the item was alone,
        // leaving both ends null.
        if (last == cur) last = prev;
        LinkOf(cur) = nullptr;
        return true;
    }
    return false;
}

}  // namespace

uint32_t av_Queue_ItemStride(uint32_t itemSize) {
    // With an alignment of 16, a size of 20 gives (20 + 15) / 16 * 16 = 32, and 32 stays 32.
    const uint32_t a = alignof(std::max_align_t);
    return (itemSize + a - 1) / a * a;
}

void av_Queue_Initialize(av_Queue* q, uint32_t itemSize, uint32_t itemCount) {
    if (!q) return;
    q->mutex = new std::mutex;
    q->count = 0;
    q->first = q->last = nullptr;
    q->block = nullptr;
    if (itemSize == 0 || itemCount == 0) return;
    const uint32_t stride = av_Queue_ItemStride(itemSize);
    auto* block = static_cast<unsigned char*>(std::calloc(itemCount, stride));
    // Without a block the queue still works: it has its mutex and starts empty, as with a zero
    // size or count.
    if (!block) return;
    q->block = block;
    for (uint32_t i = 0; i < itemCount; i++) ListAppend(q->first, q->last, block + size_t(i) * stride);
    q->count = static_cast<uint16_t>(itemCount);
}

// Frees only the block made at initialisation; items put in from elsewhere stay their owner's. No
// other thread may be using the queue, since its mutex is deleted here.
void av_Queue_Dispose(av_Queue* q) {
    if (!q) return;
    std::free(q->block);
    q->block = nullptr;
    delete q->mutex;
    q->mutex = nullptr;
    q->count = 0;
    q->first = q->last = nullptr;
}

// A null item takes the front one; otherwise that very item is searched for from the front and
// unlinked, with null answered when it is not queued.
void* av_Queue_Get(av_Queue* q, void* item) {
    if (!q || !q->mutex) return nullptr;
    std::lock_guard<std::mutex> lock(*q->mutex);
    if (!item) {
        item = q->first;
        if (!item) return nullptr;
        q->first = LinkOf(item);
        // last would otherwise still point at the item just handed out, and the next append would
        // link behind it.
        if (!q->first) q->last = nullptr;
        LinkOf(item) = nullptr;
    } else if (!ListRemove(q->first, q->last, item)) {
        return nullptr;
    }
    q->count--;
    return item;
}

void av_Queue_Put(av_Queue* q, void* item) {
    if (!q || !q->mutex || !item) return;
    std::lock_guard<std::mutex> lock(*q->mutex);
    q->count++;
    ListAppend(q->first, q->last, item);
}

void av_Queue_PutFront(av_Queue* q, void* item) {
    if (!q || !q->mutex || !item) return;
    std::lock_guard<std::mutex> lock(*q->mutex);
    q->count++;
    LinkOf(item) = q->first;
    q->first = item;
    if (!q->last) q->last = item;
}

uint32_t av_Queue_GetFirst(av_Queue* q, void** items, uint32_t max) {
    if (!q || !q->mutex || !items) return 0;
    std::lock_guard<std::mutex> lock(*q->mutex);
    uint32_t n = 0;
    while (n < max && q->first) {
        void* item = q->first;
        q->first = LinkOf(item);
        LinkOf(item) = nullptr;
        items[n++] = item;
    }
    if (!q->first) q->last = nullptr;
    q->count = static_cast<uint16_t>(q->count - n);
    return n;
}

void av_Queue_PutFrontAll(av_Queue* q, void* const* items, uint32_t n) {
    if (!q || !q->mutex || !items || n == 0) return;
    std::lock_guard<std::mutex> lock(*q->mutex);
    // Runs backwards because each step pushes to the front: A, B put before C gives B, C and then
    // A, B, C.
    for (uint32_t i = n; i-- > 0;) {
        LinkOf(items[i]) = q->first;
        q->first = items[i];
        // Only a push onto an empty queue sets last, so it ends up at items[n-1].
        if (!q->last) q->last = items[i];
    }
    q->count = static_cast<uint16_t>(q->count + n);
}

uint32_t av_Queue_CountItems(av_Queue* q) {
    if (!q || !q->mutex) return 0;
    std::lock_guard<std::mutex> lock(*q->mutex);
    uint32_t n = 0;
    for (void* cur = q->first; cur; cur = LinkOf(cur)) n++;
    return n;
}

void av_Queue_Link(av_List* list, void* item) { ListAppend(list->first, list->last, item); }

// Answers 0 when the item was found and removed, 1 when it was not in the list.
int av_Queue_Unlink(void* item, av_List* list) { return ListRemove(list->first, list->last, item) ? 0 : 1; }

void av_Pool_Initialize(av_Pool* pool, uint32_t itemSize, uint32_t itemCount) {
    if (!pool) return;
    pool->head = nullptr;
    pool->count = 0;
    pool->block = nullptr;
    if (itemSize == 0 || itemCount == 0) return;
    const uint32_t stride = av_Queue_ItemStride(itemSize);
    auto* block = static_cast<unsigned char*>(std::calloc(itemCount, stride));
    if (!block) return;
    pool->block = block;
    // Pushed in address order, so the highest item is handed out first.
    for (uint32_t i = 0; i < itemCount; i++) av_Pool_Free(pool, block + size_t(i) * stride);
}

void* av_Pool_Alloc(av_Pool* pool) {
    if (!pool || !pool->head) return nullptr;
    void* item = pool->head;
    pool->head = LinkOf(item);
    LinkOf(item) = nullptr;
    pool->count--;
    return item;
}

// Pushes onto the head, so the item freed last is the next one allocated.
void av_Pool_Free(av_Pool* pool, void* item) {
    if (!pool || !item) return;
    pool->count++;
    LinkOf(item) = pool->head;
    pool->head = item;
}

void av_Pool_Dispose(av_Pool* pool) {
    if (!pool) return;
    std::free(pool->block);
    pool->block = nullptr;
    pool->head = nullptr;
    pool->count = 0;
}
