#pragma once

#include <future>
#include <string>
#include <variant>

namespace velk::logger {

// Messages from the sink to the writer thread.
struct WriteMsg {
  std::string path;  // destination file
  std::string line;  // one complete line, LF included
};
struct FlushMsg {};  // write every buffer out now
struct ShutdownMsg {
  std::promise<void> ack;  // set once the writer has drained and written everything out
};
using WriterMsg = std::variant<WriteMsg, FlushMsg, ShutdownMsg>;

}  // namespace velk::logger
