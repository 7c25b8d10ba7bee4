#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::crypto {

enum class DigestAlgorithm { sha1, sha256 };

// An incremental message digest: bytes are fed in pieces of any size, so a
// file of any length is hashed without holding it in memory. The result is
// taken once; feeding or finishing again afterwards is a programming error.
class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    static Digest sha256() { return Digest(DigestAlgorithm::sha256); }
    static Digest sha1() { return Digest(DigestAlgorithm::sha1); }

    DigestAlgorithm algorithm() const { return algorithm_; }
    // Length of the finished digest in bytes (20 for SHA-1, 32 for SHA-256).
    std::size_t digestByteCount() const;

    void update(std::span<const std::byte> bytes);
    void update(std::string_view bytes) { update(std::as_bytes(std::span(bytes.data(), bytes.size()))); }

    std::vector<std::uint8_t> finish();
    // The finished digest as lower-case hexadecimal digits, two per byte.
    std::string finishHex();

private:
    struct State;
    DigestAlgorithm algorithm_;
    std::unique_ptr<State> state_;
};

// Two lower-case hexadecimal digits per byte, without separators.
std::string lowerHex(std::span<const std::uint8_t> bytes);

} // namespace platform::crypto
