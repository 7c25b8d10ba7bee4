#ifndef KORVANE_FASTCLUSTERWRAPPER_FASTCLUSTERWRAPPER_H
#define KORVANE_FASTCLUSTERWRAPPER_FASTCLUSTERWRAPPER_H

/* Centroid-linkage clustering behind one plain C entry point, so that the
 * warm start (and any C caller) reaches it with raw pointers and a numeric
 * status, and no exception ever crosses it. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of fastcluster_compute_centroid_linkage. */
enum {
    FASTCLUSTER_STATUS_OK = 0,
    FASTCLUSTER_STATUS_INVALID_ARGUMENT = 1,
    FASTCLUSTER_STATUS_TOO_LARGE = 2,
    FASTCLUSTER_STATUS_OUTPUT_TOO_SMALL = 3,
    FASTCLUSTER_STATUS_OUT_OF_MEMORY = 4,
    FASTCLUSTER_STATUS_NAN_DISTANCE = 5,
    FASTCLUSTER_STATUS_UNKNOWN_FAILURE = 255
};

/* Clusters the n points of dimension d in `data` (n × d doubles, row-major,
 * only read) agglomeratively with centroid linkage and writes the merge tree
 * to `out` as n − 1 rows of [smaller id, larger id, centroid distance, size]
 * in merge order; leaves are 0 … n − 1, row r creates node n + r. `outCount`
 * is the number of doubles available at `out`. Checks, in this order: a null
 * pointer (1), n = 0 (0, nothing written), d = 0 (1), n or d above
 * 2147483647 (2), outCount < 4n − 4 (3), n = 1 (0, nothing written). Out of
 * memory gives 4, a NaN distance or another standard-library failure 5,
 * anything else 255. `out` is written only on success. Keeps no state
 * between calls, so calls on different threads may overlap. */
uint32_t fastcluster_compute_centroid_linkage(const double* data, uint64_t n, uint64_t d, double* out,
                                              uint64_t outCount);

#ifdef __cplusplus
}
#endif

#endif
