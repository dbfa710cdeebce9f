// Mailboxes: rings of fixed-size messages, with their putters and getters
// blocked while full or empty.
#include "sim/kernel.h"

#include <cstring>
#include <string>

#include "kernel_inline.h"

namespace sim {

// Put copies a message in behind the filled slots and wakes the first waiting getter; Get copies
// the oldest message out and wakes the first waiting putter. Waking hands over neither message nor
// slot: the woken task tests the fill again in its loop and blocks once more if another task got
// there first. Both look the handle up directly and come through CheckMailbox only on the unusual
// path, where a bad handle turns fatal.
Kernel::Mailbox* Kernel::CheckMailbox(MailboxHandle handle,
                                      const char* call) const {
  RequireInit(call);
  Mailbox* m = SlotOfHandle(mailboxes_, handle);
  if (!m) [[unlikely]]
    Fail(machine_, call, ": bad mailbox handle");
  return m;
}

MailboxHandle Kernel::NewMailbox(unsigned slot_size, unsigned slot_count,
                                 const char* name) {
  SelfCheck check(*this);
  if (stopped_) return nullptr;
  RequireInit("NewMailbox");
  if (slot_size == 0 || slot_count == 0)
    machine_.Fatal("NewMailbox: empty slots");
  auto m = std::make_unique<Mailbox>();
  m->slot_size = slot_size;
  m->slot_count = slot_count;
  m->name = name ? name : "";
  // Widened before multiplying: with a 64-bit size_t, 65536 slots of 65536 bytes would wrap to 0
  // in unsigned.
  m->ring.resize(std::size_t{slot_size} * slot_count);
  auto handle = HandleOfSlot<MailboxHandle>(mailboxes_.size());
  if (trace_) trace_->MailboxCreated(m.get(), m->name, slot_count);
  NoteCall("NewMailbox", m.get(), m->name, slot_count);
  // Last, since the move empties m. Growth moves only the pointers, so a blocked task's pointer to
  // its wait queue stays good.
  mailboxes_.push_back(std::move(m));
  return handle;
}

// A put always goes through the ring and a woken getter takes its message
// from there when it runs, so a getter that has been woken but has not run
// yet still leaves its message occupying a slot.
void Kernel::Put(MailboxHandle handle, const void* data) {
  SelfCheck check(*this);
  Mailbox* m = SlotOfHandle(mailboxes_, handle);
  if (AnyCallUnusual() || !m) [[unlikely]] {
    if (stopped_) return;
    m = CheckMailbox(handle, "MailboxPut");
    NoteCall("MailboxPut", m, m->name, 0);
  } else {
    CountCall("MailboxPut", m->name, interrupt_line_);
  }
  while (m->fill == m->slot_count) {
    // Asked only when full, so an interrupt routine may put while there is room.
    RequireTaskContext("MailboxPut on a full mailbox");
    BlockOn(m->putters, "mailbox", m->name, m);
    if (stopped_) return;
  }
  // With 4 slots, head 3 and fill 2, the messages lie in slots 3 and 0 and the new one goes to 5 %
  // 4 = 1.
  const unsigned tail = (m->head + m->fill) % m->slot_count;
  std::memcpy(&m->ring[std::size_t{tail} * m->slot_size], data, m->slot_size);
  ++m->fill;
  if (trace_) trace_->MailboxFill(m, m->fill);
  if (!m->getters.Empty()) {
    // The fill is already raised, as PreemptIfNeeded may switch to the getter at once.
    Wake(m->getters.PopFirst());
    PreemptIfNeeded();
  }
}

void Kernel::Get(MailboxHandle handle, void* buffer) {
  SelfCheck check(*this);
  Mailbox* m = SlotOfHandle(mailboxes_, handle);
  // The loop below blocks current_ without a check of its own, so a call from outside any task
  // must be caught here.
  if (TaskCallUnusual() || !m || !current_) [[unlikely]] {
    if (stopped_) return;
    m = CheckMailbox(handle, "MailboxGet");
    RequireTaskContext("MailboxGet");
    NoteCall("MailboxGet", m, m->name, 0);
  } else {
    CountCall("MailboxGet", m->name, -1);
  }
  while (m->fill == 0) {
    BlockOn(m->getters, "mailbox", m->name, m);
    if (stopped_) return;
  }
  std::memcpy(buffer, &m->ring[std::size_t{m->head} * m->slot_size],
              m->slot_size);
  m->head = (m->head + 1) % m->slot_count;
  --m->fill;
  if (trace_) trace_->MailboxFill(m, m->fill);
  if (!m->putters.Empty()) {
    Wake(m->putters.PopFirst());
    PreemptIfNeeded();
  }
}

// Searched from the back, so the newest of several mailboxes with one name is found.
MailboxHandle Kernel::FindMailbox(const std::string& name) const {
  for (std::size_t i = mailboxes_.size(); i-- > 0;)
    if (name == mailboxes_[i]->name) return HandleOfSlot<MailboxHandle>(i);
  return nullptr;
}

std::vector<Kernel::MailboxInfo> Kernel::Mailboxes() const {
  std::vector<MailboxInfo> out;
  for (const auto& m : mailboxes_)
    out.push_back({m->name, m->fill, m->slot_count, m->slot_size,
                   NamesOf(m->putters.tasks), NamesOf(m->getters.tasks)});
  return out;
}

}  // namespace sim
