/*
 * Hashes bytes piece by piece through an OpenSSL EVP context. The constructor starts the context,
 * update feeds it, and finish takes the result and sets a flag that makes later update and finish
 * calls throw std::logic_error. Failures inside OpenSSL become std::runtime_error with the
 * library's own text.
 */
#include "platform/crypto/Digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace platform::crypto {

namespace {

const EVP_MD* messageDigest(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::sha1:
        return EVP_sha1();
    case DigestAlgorithm::sha256:
        return EVP_sha256();
    }
    throw std::invalid_argument("Unknown digest algorithm.");
}

[[noreturn]] void failWithLibraryError(const char* step) {
    char text[256] = "no detail";
    // ERR_get_error takes the oldest queued error; the rest are cleared so that a later failure on
    // this thread does not report them.
    if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error(std::string(step) + " failed: " + text);
}

} // namespace

struct Digest::State {
    EVP_MD_CTX* context = nullptr;
    bool finished = false;

    // Also runs when the Digest constructor throws, since state_ is complete by then; freeing a
    // null context does nothing.
    ~State() { EVP_MD_CTX_free(context); }
};

Digest::Digest(DigestAlgorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (state_->context == nullptr) failWithLibraryError("Creating a digest context");
    if (EVP_DigestInit_ex(state_->context, messageDigest(algorithm), nullptr) != 1) {
        failWithLibraryError("Starting a digest");
    }
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

std::size_t Digest::digestByteCount() const {
    return static_cast<std::size_t>(EVP_MD_get_size(messageDigest(algorithm_)));
}

void Digest::update(std::span<const std::byte> bytes) {
    // state_ is null in a moved-from Digest, which is refused just as a finished one is.
    if (!state_ || state_->finished) throw std::logic_error("A finished digest cannot take more bytes.");
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) failWithLibraryError("Feeding a digest");
}

std::vector<std::uint8_t> Digest::finish() {
    if (!state_ || state_->finished) throw std::logic_error("A digest can be finished only once.");
    // Room for the largest digest OpenSSL has, cut below to the length written: 64 bytes become 32
    // for SHA-256.
    std::vector<std::uint8_t> result(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, result.data(), &length) != 1) failWithLibraryError("Finishing a digest");
    state_->finished = true;
    result.resize(length);
    return result;
}

std::string Digest::finishHex() {
    return lowerHex(finish());
}

std::string lowerHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // High half first: 0xA7 gives 'a' (10), then '7'.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

} // namespace platform::crypto
