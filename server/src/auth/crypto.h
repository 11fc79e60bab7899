// The service's cryptography, all from libsodium: random tokens, SHA-256, password hashes and the
// symmetric key that protects secrets at rest.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto::crypto {

// Must run once before any other function here.
void initialise();

std::string base64Url(std::string_view bytes);
std::string randomBytes(std::size_t count);
// Opaque bearer value: `bytes` random bytes as base64url without padding.
std::string randomToken(std::size_t bytes = 32);

std::string sha256(std::string_view data);
std::string hex(std::string_view bytes);
// What the database keeps instead of a token or code.
inline std::string tokenHash(std::string_view token)
{
    return hex(sha256(token));
}

bool equalConstantTime(std::string_view a, std::string_view b);

struct PasswordCost {
    unsigned long long opsLimit;
    std::size_t memLimit;
    static PasswordCost interactive();
    static PasswordCost minimal(); // for tests only: cheap, not for real accounts
};

std::string hashPassword(std::string_view password, PasswordCost cost);
bool verifyPassword(const std::string &hash, std::string_view password);

// A 32-byte master key kept in a file that only its owner may read. Sub-keys for each purpose are
// derived from it, so the same bytes never serve two algorithms.
class MasterKey {
public:
    // Creates the file with mode 0600 when it does not exist; refuses a file that others can read.
    static MasterKey loadOrCreate(const std::filesystem::path &path);
    // The same for a file that must exist already: one made for several instances to share.
    static MasterKey load(const std::filesystem::path &path);
    ~MasterKey();
    MasterKey(MasterKey &&other) noexcept;
    MasterKey(const MasterKey &) = delete;
    MasterKey &operator=(const MasterKey &) = delete;
    MasterKey &operator=(MasterKey &&) = delete;

    // nonce || ciphertext, with a fresh random nonce.
    std::string seal(std::string_view plaintext) const;
    std::optional<std::string> open(std::string_view sealed) const;
    // Keyed, so that a fingerprint cannot be used to test a guessed secret.
    std::string fingerprint(std::string_view data, std::size_t bytes) const;

private:
    MasterKey() = default;
    std::array<unsigned char, 32> m_box{};
    std::array<unsigned char, 32> m_mac{};
};

} // namespace velto::crypto
