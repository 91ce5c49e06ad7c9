/*
 * Walks the linked sources, routes and destinations of the routing database and copies their
 * bandwidth figures into the caller's rows. It takes no lock itself, so the lists must not change
 * during the walk.
 */
#include "transport/route_stats.h"

#include "transport/routing_db.h"

int av_RFP_Stats_Get(av_RFP_DestStats* rows, int max, int* routes) {
    int n = 0;
    int direct = 0;
    for (const dbS* s = av_RFP_dbS_List; s; s = s->next)
        for (const dbAC* r = s->routes; r; r = r->next) {
            if (!r->direct) continue;
            direct++;
            for (const dbD* d = r->first; d; d = d->next) {
                if (d->localDest && !d->localSource) continue;
                const dbND* nd = d->dbD_dbND;
                // A full array skips the row without ending the walk, so the route total stays
                // complete.
                if (!nd || n >= max) continue;
                av_RFP_DestStats& row = rows[n++];
                row.ip = d->ip;
                row.port = d->port;
                row.forwardedRate = d->bw.forwardedRate;
                row.rateK = nd->bw.rateK;
                row.sendRateK = nd->bw.sendRateK;
                row.paused = nd->bw.bucket.paused;
                row.loss = nd->bw.loss;
                row.avgLoss = nd->bw.avgLoss;
                row.rttAvg = nd->bw.rttAvg;
            }
        }
    if (routes) *routes = direct;
    return n;
}
