/*
 * Carries messages between processes as size-prefixed bytes, riding out short transfers and
 * interrupted calls. Send puts the body's size on a socket with the descriptors attached to it,
 * then the body, and Receive takes them in that order. WriteRecord frames a kind and a payload for
 * TakeRecords, which cuts whole records from whatever bytes have gathered. Sizes cross in the
 * host's own byte order, so both ends must share it.
 */
#include "wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace journal::wire {

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Send(int fd, const std::string& body, const std::vector<int>& fds) {
  std::uint64_t size = body.size();
  iovec part{&size, sizeof size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  if (!fds.empty()) {
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t n;
  while ((n = ::sendmsg(fd, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  // Eight bytes or failure: a partly sent size is not resumed, since a second sendmsg would attach
  // the descriptors again.
  if (n != static_cast<ssize_t>(sizeof size)) return false;
  std::size_t done = 0;
  while (done < body.size()) {
    n = ::send(fd, body.data() + done, body.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Receive(int fd, std::string* body, std::vector<int>* fds) {
  constexpr std::size_t kMostFds = 256;
  std::uint64_t size = 0;
  iovec part{&size, sizeof size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(sizeof(int) * kMostFds));
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t n;
  while ((n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL)) < 0 && errno == EINTR) {
  }
  // Runs before the size is checked, so descriptors that arrived are in fds even when false is
  // returned, and the caller can close them.
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the header: for three 4-byte descriptors the difference is 12, giving 3.
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const std::size_t at = fds->size();
    fds->resize(at + count);
    std::memcpy(fds->data() + at, CMSG_DATA(header), count * sizeof(int));
  }
  // Caps the body at 4 GiB, that size included, before resize allocates it.
  if (n != static_cast<ssize_t>(sizeof size) || size > (std::uint64_t{1} << 32)) return false;
  body->resize(size);
  std::size_t done = 0;
  while (done < size) {
    n = ::read(fd, body->data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

bool WriteRecord(int fd, RecordKind kind, const std::string& payload) {
  Writer w;
  w.Number(kind);
  w.Bytes(payload.data(), payload.size());
  return WriteAll(fd, w.Out());
}

std::vector<std::pair<std::uint64_t, std::string>> TakeRecords(std::string& buffer) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  std::size_t at = 0;
  constexpr std::size_t kHead = 2 * sizeof(std::uint64_t);
  while (buffer.size() - at >= kHead) {
    std::uint64_t kind, size;
    std::memcpy(&kind, buffer.data() + at, sizeof kind);
    std::memcpy(&size, buffer.data() + at + sizeof kind, sizeof size);
    // Subtracting avoids the overflow that at + kHead + size could meet with a huge size. With 40
    // bytes held and a 10-byte payload first, 26 are taken; the 14 left are less than a head and
    // stay for the next call.
    if (buffer.size() - at - kHead < size) break;
    out.emplace_back(kind, buffer.substr(at + kHead, size));
    at += kHead + size;
  }
  buffer.erase(0, at);
  return out;
}

}  // namespace journal::wire
