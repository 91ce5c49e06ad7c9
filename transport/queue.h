// Mutex-guarded FIFO queues and unlocked free-list pools.
// Every item begins with one pointer-sized link word that belongs to the queue or pool
// while the item is in it.
#pragma once
#include <cstdint>
#include <mutex>

struct av_Queue {
    std::mutex* mutex = nullptr;
    uint16_t count = 0;
    void* first = nullptr;
    void* last = nullptr;
    void* block = nullptr;  // items pre-allocated at initialisation, or none
};

struct av_Pool {
    void* head = nullptr;
    int32_t count = 0;
    void* block = nullptr;
};

// The unlocked list under a queue: only first and last are used.
struct av_List {
    void* first = nullptr;
    void* last = nullptr;
};

void av_Queue_Initialize(av_Queue* q, uint32_t itemSize, uint32_t itemCount);
void av_Queue_Dispose(av_Queue* q);
void* av_Queue_Get(av_Queue* q, void* item = nullptr);
void av_Queue_Put(av_Queue* q, void* item);
void av_Queue_PutFront(av_Queue* q, void* item);
// Takes up to max items from the front, in order, under one lock; answers how many.
uint32_t av_Queue_GetFirst(av_Queue* q, void** items, uint32_t max);
// Puts items[0..n) back at the front so that items[0] is first again, under one lock.
void av_Queue_PutFrontAll(av_Queue* q, void* const* items, uint32_t n);
uint32_t av_Queue_CountItems(av_Queue* q);
void av_Queue_Link(av_List* list, void* item);
int av_Queue_Unlink(void* item, av_List* list);

void av_Pool_Initialize(av_Pool* pool, uint32_t itemSize, uint32_t itemCount);
void* av_Pool_Alloc(av_Pool* pool);
void av_Pool_Free(av_Pool* pool, void* item);
void av_Pool_Dispose(av_Pool* pool);

// The stride of items in a pre-allocated block: the item size rounded up so every item is aligned.
uint32_t av_Queue_ItemStride(uint32_t itemSize);
