// Queue and pool operations per second.
#include <benchmark/benchmark.h>

#include "transport/queue.h"

// Takes one item out of a queue or pool and puts it straight back, so at most one is out at a time
// and each pass starts with the same number in place.
static void BM_QueueGetPut(benchmark::State& state) {
    av_Queue q;
    av_Queue_Initialize(&q, 64, 200);
    for (auto _ : state) {
        void* item = av_Queue_Get(&q);
        benchmark::DoNotOptimize(item);
        av_Queue_Put(&q, item);
    }
    // Taking and returning count separately: 1000 passes report 2000 items.
    state.SetItemsProcessed(state.iterations() * 2);
    av_Queue_Dispose(&q);
}
BENCHMARK(BM_QueueGetPut);

static void BM_QueueWithdrawFromMiddle(benchmark::State& state) {
    av_Queue q;
    av_Queue_Initialize(&q, 64, 100);
    // Item 50 of 100, counting from 0. It is found by stride from the start of the block, so this
    // must follow the initialization.
    unsigned char* middle = static_cast<unsigned char*>(q.block) + 50 * av_Queue_ItemStride(64);
    for (auto _ : state) {
        void* item = av_Queue_Get(&q, middle);
        benchmark::DoNotOptimize(item);
        av_Queue_Put(&q, item);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    av_Queue_Dispose(&q);
}
BENCHMARK(BM_QueueWithdrawFromMiddle);

static void BM_PoolAllocFree(benchmark::State& state) {
    av_Pool p;
    av_Pool_Initialize(&p, 64, 200);
    for (auto _ : state) {
        void* item = av_Pool_Alloc(&p);
        benchmark::DoNotOptimize(item);
        // Without this return, the 200 items would be used up as passes go on.
        av_Pool_Free(&p, item);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    av_Pool_Dispose(&p);
}
BENCHMARK(BM_PoolAllocFree);

BENCHMARK_MAIN();
