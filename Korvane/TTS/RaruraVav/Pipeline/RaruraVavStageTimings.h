/*
 * Collects the time spent in each part of one synthesis and adds runs together field by field.
 * Fields of parts that did not run stay zero, so sums and totals need no special case.
 */
#pragma once

namespace korvane {

// Milliseconds per model (or pipeline part) of one synthesis.
struct RaruraVavStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;
    // Filled by the v3 pipeline only.
    double nativeSource = 0;
    double decoder = 0;
    double generator = 0;

    // The sum is written out by hand, as is operator+=: a new field must be added to both.
    double totalMs() const {
        return albert + postAlbert + alignment + prosody + noise + vocoder + tail + nativeSource + decoder + generator;
    }

    RaruraVavStageTimings& operator+=(const RaruraVavStageTimings& other);

    // Being defaulted, this takes in new fields by itself and compares the doubles exactly.
    bool operator==(const RaruraVavStageTimings&) const = default;
};

inline RaruraVavStageTimings& RaruraVavStageTimings::operator+=(const RaruraVavStageTimings& other) {
    albert += other.albert;
    postAlbert += other.postAlbert;
    alignment += other.alignment;
    prosody += other.prosody;
    noise += other.noise;
    vocoder += other.vocoder;
    tail += other.tail;
    nativeSource += other.nativeSource;
    decoder += other.decoder;
    generator += other.generator;
    return *this;
}

} // namespace korvane
