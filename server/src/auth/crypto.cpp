/*
 * Wraps libsodium's C calls so that raw bytes travel in std::string, and keeps the key file behind
 * MasterKey. The master key passes through a stack buffer in loadOrCreate, which splits it into
 * two sub-keys: seal and open use one, fingerprint the other. Trouble with a file, memory or the
 * library is thrown as std::runtime_error, while input that fails a check comes back as false or
 * nullopt.
 */
#include "auth/crypto.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace velto::crypto {

namespace {

// Goes into the derivation of both sub-keys: with another context, values sealed earlier no longer
// open and fingerprints change.
const char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "veltokey";

std::runtime_error systemError(const std::string &what, const std::filesystem::path &path)
{
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// Loops because read may deliver fewer bytes than asked. False means an error or a file that ended
// before `size` bytes.
bool readAll(int fd, unsigned char *out, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const unsigned char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void initialise()
{
    // The result is 1 when the library is ready already, so only a negative one is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

std::string base64Url(std::string_view bytes)
{
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The length includes the terminator, which the resize below cuts off: 32 bytes need a buffer
    // of 44 and give 43 characters.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()),
                      bytes.size(), variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string randomBytes(std::size_t count)
{
    std::string out(count, '\0');
    randombytes_buf(out.data(), count);
    return out;
}

std::string randomToken(std::size_t bytes)
{
    return base64Url(randomBytes(bytes));
}

std::string sha256(std::string_view data)
{
    std::string out(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char *>(out.data()),
                       reinterpret_cast<const unsigned char *>(data.data()), data.size());
    return out;
}

std::string hex(std::string_view bytes)
{
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()),
                   bytes.size());
    out.pop_back();
    return out;
}

bool equalConstantTime(std::string_view a, std::string_view b)
{
    // sodium_memcmp reads a.size() bytes from both sides, so the lengths must agree first. The
    // time taken may show a difference in length, but not where the contents differ.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

PasswordCost PasswordCost::interactive()
{
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::minimal()
{
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

std::string hashPassword(std::string_view password, PasswordCost cost)
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.opsLimit, cost.memLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verifyPassword(const std::string &hash, std::string_view password)
{
    // Cost and salt are read from the hash itself, so hashes made at another cost still verify. A
    // malformed hash gives false, just like a wrong password.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

MasterKey MasterKey::load(const std::filesystem::path &path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw std::runtime_error("key file " + path.string() +
                                 " does not exist; make it once with veltopid-server make-secret FILE and give "
                                 "every instance the same file");
    return loadOrCreate(path);
}

// Creates a key only when open reports ENOENT; any other failure throws, so a key that exists but
// cannot be opened is not replaced.
MasterKey MasterKey::loadOrCreate(const std::filesystem::path &path)
{
    unsigned char master[crypto_kdf_KEYBYTES];
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            ::close(fd);
            throw systemError("cannot inspect", path);
        }
        // 077 covers the bits of group and others: 0600 leaves 0 and passes, 0640 leaves 040 and
        // is refused.
        if ((info.st_mode & 077) != 0) {
            ::close(fd);
            throw std::runtime_error("key file " + path.string() +
                                     " is readable by other users; restrict it with chmod 600");
        }
        const bool ok = info.st_size == crypto_kdf_KEYBYTES && readAll(fd, master, sizeof master);
        ::close(fd);
        if (!ok)
            throw std::runtime_error("key file " + path.string() + " is damaged");
    } else if (errno == ENOENT) {
        crypto_kdf_keygen(master);
        // O_EXCL: two processes starting on the same folder must not both write a key.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            throw systemError("cannot create", path);
        // The key has to reach the disk before it seals anything: if a crash lost it, that data
        // could not be opened again.
        const bool ok = writeAll(fd, master, sizeof master) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) {
            // A partly written file left behind would be refused as damaged at the next start.
            std::filesystem::remove(path);
            throw systemError("cannot write", path);
        }
    } else {
        throw systemError("cannot open", path);
    }

    MasterKey key;
    // The numbers 1 and 2 select the sub-keys; changing or swapping them makes existing sealed
    // values unreadable.
    crypto_kdf_derive_from_key(key.m_box.data(), key.m_box.size(), 1, kKdfContext, master);
    crypto_kdf_derive_from_key(key.m_mac.data(), key.m_mac.size(), 2, kKdfContext, master);
    sodium_memzero(master, sizeof master);
    return key;
}

MasterKey::MasterKey(MasterKey &&other) noexcept
    : m_box(other.m_box)
    , m_mac(other.m_mac)
{
    // The arrays were copied, not handed over, so the source is wiped to leave one holder of the
    // keys.
    sodium_memzero(other.m_box.data(), other.m_box.size());
    sodium_memzero(other.m_mac.data(), other.m_mac.size());
}

MasterKey::~MasterKey()
{
    sodium_memzero(m_box.data(), m_box.size());
    sodium_memzero(m_mac.data(), m_mac.size());
}

std::string MasterKey::seal(std::string_view plaintext) const
{
    std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plaintext.size(), '\0');
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    // A nonce used twice under one key would reveal how the two plaintexts relate; 24 random bytes
    // make a repeat negligible.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(plaintext.data()), plaintext.size(), nonce,
                          m_box.data());
    return out;
}

std::optional<std::string> MasterKey::open(std::string_view sealed) const
{
    // Anything shorter would make the unsigned subtractions below wrap. Nonce and tag take 24 + 16
    // = 40 bytes, so exactly 40 is a sealed empty text and yields an empty string, not nullopt.
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.data());
    const std::size_t cipherSize = sealed.size() - crypto_secretbox_NONCEBYTES;
    std::string plain(cipherSize - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, cipherSize, nonce, m_box.data()) != 0)
        return std::nullopt;
    return plain;
}

std::string MasterKey::fingerprint(std::string_view data, std::size_t bytes) const
{
    // The hash has a minimum length; a short fingerprint is its prefix.
    std::string out(crypto_generichash_BYTES_MIN, '\0');
    crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), out.size(),
                       reinterpret_cast<const unsigned char *>(data.data()), data.size(), m_mac.data(),
                       m_mac.size());
    // The cap keeps resize from padding with zero bytes. Asking for 4 bytes gives 8 hex digits;
    // asking for 20 gives 32, from the 16 there are.
    out.resize(std::min(bytes, out.size()));
    return hex(out);
}

} // namespace velto::crypto
