/*
 * Builds, moves and destroys the messages that cross the writer's queue. A Write packs path and
 * line into one block, inline or on the heap, and two sizes mark where each ends. WriterMsg keeps
 * one kind at a time in a union, so its move constructor and destructor must pick the live member
 * by kind_.
 */
#include "logger/writer_msg.hpp"

#include <cstring>
#include <new>

namespace velk::logger {

WriteMsg::WriteMsg(std::string_view path, std::string_view line)
    : path_size_(path.size()), size_(path.size() + line.size()) {
  char* bytes = inline_;
  // A path of 16 bytes with a line of 200 makes 216 and stays inline; one byte more goes to the
  // heap.
  if (size_ > kInlineBytes) {
    heap_.reset(new char[size_]);  // NOLINT(modernize-avoid-c-arrays)
    bytes = heap_.get();
  }
  std::memcpy(bytes, path.data(), path.size());
  std::memcpy(bytes + path.size(), line.data(), line.size());
}

WriteMsg::WriteMsg(WriteMsg&& other) noexcept
    : path_size_(other.path_size_), size_(other.size_), heap_(std::move(other.heap_)) {
  // heap_ has already been taken over, so null here means the bytes sit inline and must be copied;
  // a heap record moves by its pointer alone.
  if (!heap_) std::memcpy(inline_, other.inline_, size_);
  other.path_size_ = other.size_ = 0;  // left empty, not pointing at bytes it no longer has
}

WriteMsg& WriteMsg::operator=(WriteMsg&& other) noexcept {
  if (this == &other) return *this;
  path_size_ = other.path_size_;
  size_ = other.size_;
  heap_ = std::move(other.heap_);
  if (!heap_) std::memcpy(inline_, other.inline_, size_);
  other.path_size_ = other.size_ = 0;
  return *this;
}

WriterMsg::WriterMsg(WriteMsg write) noexcept : kind_(Kind::Write), write_(std::move(write)) {}

WriterMsg::WriterMsg(ShutdownMsg shutdown) noexcept : kind_(Kind::Shutdown), shutdown_(std::move(shutdown)) {}

WriterMsg::WriterMsg(std::string_view path, std::string_view line) : kind_(Kind::Write), write_(path, line) {}

// The source keeps its kind_, so its destructor still destroys the member that was moved from.
WriterMsg::WriterMsg(WriterMsg&& other) noexcept : kind_(other.kind_) {
  switch (kind_) {
    case Kind::Write:
      ::new (&write_) WriteMsg(std::move(other.write_));
      break;
    case Kind::Shutdown:
      ::new (&shutdown_) ShutdownMsg(std::move(other.shutdown_));
      break;
  }
}

WriterMsg::~WriterMsg() {
  switch (kind_) {
    case Kind::Write:
      write_.~WriteMsg();
      break;
    case Kind::Shutdown:
      shutdown_.~ShutdownMsg();
      break;
  }
}

}  // namespace velk::logger
