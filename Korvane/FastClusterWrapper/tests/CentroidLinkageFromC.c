/* Built as C, so the entry point's header and linkage are checked from the
 * language its plain interface is meant for. */
#include "Korvane/FastClusterWrapper/FastClusterWrapper.h"

#include <stddef.h>

/* 0 when every check holds, otherwise the number of the first that failed. */
int centroidLinkageCheckedFromC(void) {
    const double points[3] = {0.0, 1.0, 3.0};
    double out[8] = {0};
    const double expected[8] = {0.0, 1.0, 1.0, 2.0, 2.0, 3.0, 2.5, 3.0};
    size_t k;

    if (fastcluster_compute_centroid_linkage(points, 3, 1, out, 8) != FASTCLUSTER_STATUS_OK) return 1;
    for (k = 0; k < 8; ++k) {
        if (out[k] != expected[k]) return 2;
    }
    if (fastcluster_compute_centroid_linkage(NULL, 3, 1, out, 8) != FASTCLUSTER_STATUS_INVALID_ARGUMENT) return 3;
    if (fastcluster_compute_centroid_linkage(points, 3, 1, out, 7) != FASTCLUSTER_STATUS_OUTPUT_TOO_SMALL) return 4;
    return 0;
}
