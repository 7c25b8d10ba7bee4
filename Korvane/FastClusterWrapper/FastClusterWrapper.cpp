#include "Korvane/FastClusterWrapper/FastClusterWrapper.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using Node = std::size_t;

constexpr std::uint64_t largestCount = 2147483647;

// A squared distance came out as NaN; the caller gets status 5. Not a
// std::exception, so that it can never be mistaken for another failure.
struct NanError {};

// Distances between nodes: the input rows for leaves, and the centroids of
// merged nodes stored after them, so the input is never copied.
class CentroidDissimilarity {
public:
    CentroidDissimilarity(const double* data, std::size_t n, std::size_t d) : data_(data), n_(n), d_(d) {
        // (n − 1) × d can leave the 32-bit range even when n and d are within
        // it; a request that cannot be represented is memory we cannot have.
        const std::size_t rows = n - 1;
        if (rows > centroids_.max_size() / d) throw std::bad_alloc();
        centroids_.assign(rows * d, 0.0);
        members_.assign(2 * n - 1, 0);
        for (std::size_t k = 0; k < n; ++k) members_[k] = 1;
    }

    double sqeuclideanExtended(Node i, Node j) const {
        const double* u = vectorOf(i);
        const double* v = vectorOf(j);
        double sum = 0.0;
        for (std::size_t k = 0; k < d_; ++k) {
            const double difference = u[k] - v[k];
            sum += difference * difference;
        }
        if (std::isnan(sum)) throw NanError{};
        return sum;
    }

    // Stores the centroid of `merged`, the union of a and b.
    void merge(Node a, Node b, Node merged) {
        const double* u = vectorOf(a);
        const double* v = vectorOf(b);
        const double sizeA = static_cast<double>(members_[a]);
        const double sizeB = static_cast<double>(members_[b]);
        double* target = centroids_.data() + (merged - n_) * d_;
        for (std::size_t k = 0; k < d_; ++k) target[k] = (u[k] * sizeA + v[k] * sizeB) / (sizeA + sizeB);
        members_[merged] = members_[a] + members_[b];
    }

private:
    const double* vectorOf(Node k) const { return k < n_ ? data_ + k * d_ : centroids_.data() + (k - n_) * d_; }

    const double* data_;
    std::size_t n_;
    std::size_t d_;
    std::vector<double> centroids_;
    std::vector<std::uint64_t> members_;
};

// Active nodes in ascending order. Nodes not created yet are on the list from
// the start; every walk stops before the node it works for, so they are never
// visited early.
class DoublyLinkedList {
public:
    explicit DoublyLinkedList(std::size_t size) : successor_(size + 1), predecessor_(size + 1) {
        for (std::size_t k = 0; k < size; ++k) {
            successor_[k] = k + 1;
            predecessor_[k + 1] = k;
        }
    }

    Node start() const { return start_; }
    Node successor(Node k) const { return successor_[k]; }
    // No active node has 0 as successor, so 0 marks a removed one.
    bool isActive(Node k) const { return successor_[k] != 0; }

    void remove(Node k) {
        if (k == start_) {
            start_ = successor_[k];
        } else {
            successor_[predecessor_[k]] = successor_[k];
            predecessor_[successor_[k]] = predecessor_[k];
        }
        successor_[k] = 0;
    }

private:
    Node start_ = 0;
    std::vector<Node> successor_;
    std::vector<Node> predecessor_;
};

// Min-heap of nodes keyed by their candidate distance. Merge order and ties
// depend on the exact sift rules, so they are kept as they are.
class BinaryMinHeap {
public:
    // Nodes 1 … count at positions 0 … count − 1; node 0 never enters.
    BinaryMinHeap(std::vector<double>& key, std::size_t count, std::size_t nodeCount)
        : key_(key), nodeAt_(count), positionOf_(nodeCount), size_(count) {
        for (std::size_t p = 0; p < count; ++p) {
            nodeAt_[p] = p + 1;
            positionOf_[p + 1] = p;
        }
        for (std::size_t p = size_ / 2; p-- > 0;) updateGeq(p);
    }

    Node top() const { return nodeAt_[0]; }

    // Gives `node` a key that is not smaller than its old one.
    void increaseKey(Node node, double value) {
        key_[node] = value;
        updateGeq(positionOf_[node]);
    }

    void remove(Node node) {
        --size_;
        const std::size_t position = positionOf_[node];
        if (position == size_) return;
        const Node moved = nodeAt_[size_];
        positionOf_[moved] = position;
        nodeAt_[position] = moved;
        if (key_[moved] <= key_[node]) {
            updateLeq(position);
        } else {
            updateGeq(position);
        }
    }

    void replace(Node oldNode, Node newNode, double value) {
        const std::size_t position = positionOf_[oldNode];
        positionOf_[newNode] = position;
        nodeAt_[position] = newNode;
        key_[newNode] = value;
        if (value <= key_[oldNode]) {
            updateLeq(position);
        } else {
            updateGeq(position);
        }
    }

private:
    double keyAt(std::size_t p) const { return key_[nodeAt_[p]]; }

    void swap(std::size_t p, std::size_t q) {
        std::swap(nodeAt_[p], nodeAt_[q]);
        positionOf_[nodeAt_[p]] = p;
        positionOf_[nodeAt_[q]] = q;
    }

    // Sift down; on equal children the left one is taken.
    void updateGeq(std::size_t p) {
        for (std::size_t l = 2 * p + 1; l < size_; l = 2 * p + 1) {
            std::size_t next;
            if (keyAt(l) >= keyAt(p)) {
                if (l + 1 < size_ && keyAt(l + 1) < keyAt(p)) {
                    next = l + 1;
                } else {
                    return;
                }
            } else {
                next = (l + 1 < size_ && keyAt(l + 1) < keyAt(l)) ? l + 1 : l;
            }
            swap(p, next);
            p = next;
        }
    }

    // Sift up past parents with a strictly greater key.
    void updateLeq(std::size_t p) {
        while (p > 0) {
            const std::size_t parent = (p - 1) / 2;
            if (!(keyAt(parent) > keyAt(p))) return;
            swap(p, parent);
            p = parent;
        }
    }

    std::vector<double>& key_;
    std::vector<Node> nodeAt_;
    std::vector<std::size_t> positionOf_;
    std::size_t size_;
};

struct Merge {
    Node a;
    Node b;
    double squaredDistance;
};

// The merges of n ≥ 2 points, in the order they happen.
std::vector<Merge> centroidLinkage(const double* data, std::size_t n, std::size_t d) {
    CentroidDissimilarity distance(data, n, d);
    DoublyLinkedList active(2 * n - 1);
    // Indexed by node id; node 0 and the root need no candidate.
    std::vector<Node> candidate(2 * n - 2, 0);
    std::vector<double> mindist(2 * n - 2, 0.0);

    for (Node i = 1; i < n; ++i) {
        double best = std::numeric_limits<double>::infinity();
        Node bestNode = 0;
        for (Node j = 0; j < i; ++j) {
            const double value = distance.sqeuclideanExtended(i, j);
            if (value < best) {
                best = value;
                bestNode = j;
            }
        }
        mindist[i] = best;
        candidate[i] = bestNode;
    }

    BinaryMinHeap heap(mindist, n - 1, 2 * n - 2);
    std::vector<Merge> merges;
    merges.reserve(n - 1);

    const Node root = 2 * n - 2;
    for (Node i = n; i <= root; ++i) {
        Node a = heap.top();
        // A candidate that has been merged away is only replaced once its
        // node reaches the top, which is all the order of merges needs.
        while (!active.isActive(candidate[a])) {
            Node s = active.start();
            candidate[a] = s;
            double m = distance.sqeuclideanExtended(a, s);
            for (Node j = active.successor(s); j < a; j = active.successor(j)) {
                const double value = distance.sqeuclideanExtended(a, j);
                if (m > value) {
                    m = value;
                    candidate[a] = j;
                }
            }
            heap.increaseKey(a, m);
            a = heap.top();
        }

        const Node b = candidate[a];
        active.remove(a);
        active.remove(b);
        merges.push_back({a, b, mindist[a]});

        if (i == root) break;
        distance.merge(a, b, i);
        const Node s = active.start();
        candidate[i] = s;
        double m = distance.sqeuclideanExtended(s, i);
        for (Node j = active.successor(s); j < i; j = active.successor(j)) {
            const double value = distance.sqeuclideanExtended(j, i);
            if (m > value) {
                m = value;
                candidate[i] = j;
            }
        }
        // b had a heap entry unless it was the smallest active node; then s,
        // the new smallest, has one it no longer needs.
        heap.remove(b > s ? b : s);
        heap.replace(a, i, m);
    }
    return merges;
}

} // namespace

extern "C" uint32_t fastcluster_compute_centroid_linkage(const double* data, uint64_t n, uint64_t d, double* out,
                                                         uint64_t outCount) {
    if (data == nullptr || out == nullptr) return FASTCLUSTER_STATUS_INVALID_ARGUMENT;
    if (n == 0) return FASTCLUSTER_STATUS_OK;
    if (d == 0) return FASTCLUSTER_STATUS_INVALID_ARGUMENT;
    if (n > largestCount || d > largestCount) return FASTCLUSTER_STATUS_TOO_LARGE;
    if (outCount < 4 * n - 4) return FASTCLUSTER_STATUS_OUTPUT_TOO_SMALL;
    if (n == 1) return FASTCLUSTER_STATUS_OK;

    try {
        const std::vector<Merge> merges =
            centroidLinkage(data, static_cast<std::size_t>(n), static_cast<std::size_t>(d));
        // Everything that can fail is done; only now is the caller's buffer
        // touched.
        const auto sizeOf = [&](Node k) { return k < n ? 1.0 : out[4 * (k - n) + 3]; };
        for (std::size_t r = 0; r < merges.size(); ++r) {
            const Merge& merge = merges[r];
            double* row = out + 4 * r;
            row[0] = static_cast<double>(merge.a < merge.b ? merge.a : merge.b);
            row[1] = static_cast<double>(merge.a < merge.b ? merge.b : merge.a);
            row[2] = std::sqrt(merge.squaredDistance);
            row[3] = sizeOf(merge.a) + sizeOf(merge.b);
        }
        return FASTCLUSTER_STATUS_OK;
    } catch (const NanError&) {
        return FASTCLUSTER_STATUS_NAN_DISTANCE;
    } catch (const std::bad_alloc&) {
        return FASTCLUSTER_STATUS_OUT_OF_MEMORY;
    } catch (const std::exception&) {
        return FASTCLUSTER_STATUS_NAN_DISTANCE;
    } catch (...) {
        return FASTCLUSTER_STATUS_UNKNOWN_FAILURE;
    }
}
