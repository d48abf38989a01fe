/*
 * Keeps the peer identity stable across restarts: the hex key file is read if present, otherwise a
 * new key is generated, serialised, hex-encoded and written to it.
 */
#include "p2p/host_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/files.h"
#include "common/strings.h"
#include "p2p/libp2p/key_codec.h"

namespace kiv::p2p {
namespace {

// Failures are ignored by the caller: the node then runs with a key it will not find again.
void WriteKeyFile(const std::string& path, const std::string& text) {
  // O_TRUNC overwrites an unreadable or non-hex file; mode 0600 applies only when the file is
  // created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write error or zero-byte write stops the loop, which can leave a truncated key file
    // behind.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

Result<Ed25519PrivateKey> loadOrCreateIdentity(const std::string& dir) {
  const std::string path = dir + "/" + kIdentityKeyFile;
  if (Result<std::string> text = ReadFile(path); text.ok()) {
    // Text that is not hex falls through to a new key; hex that fails to unmarshal returns that
    // error and leaves the file untouched.
    if (Result<Bytes> raw = HexDecode(*text); raw.ok()) return UnmarshalPrivateKey(*raw);
  }
  Result<Ed25519PrivateKey> key = Ed25519PrivateKey::Generate();
  if (!key.ok()) return key.status();
  const Bytes marshalled = MarshalPrivateKey(*key);
  if (marshalled.empty()) return Status::Error("marshal identity key: empty serialisation");
  (void)MkdirAll(dir, 0700);
  WriteKeyFile(path, HexEncode(marshalled));
  return key;
}

}  // namespace kiv::p2p
