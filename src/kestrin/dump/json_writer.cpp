#include "kestrin/dump/json_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "kestrin/common/error.hpp"
#include "kestrin/value/float_digits.hpp"

namespace kestrin::dump {

std::string os_error_text(int error_number) {
  std::string text = std::generic_category().message(error_number);
  text += " (os error ";
  text += std::to_string(error_number);
  text += ')';
  return text;
}

namespace {

[[noreturn]] void fail_create(int error_number) {
  throw Error::internal_error("Failed to create file: " + os_error_text(error_number));
}

// "<folder>/.<name>.<pid>-<n>.tmp" beside `target`.
std::string temporary_path_beside(const std::string& target, unsigned attempt) {
  const std::size_t slash = target.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string path = target.substr(0, name_start);
  path += '.';
  path.append(target, name_start, std::string::npos);
  path += '.';
  path += std::to_string(::getpid());
  path += '-';
  path += std::to_string(attempt);
  path += ".tmp";
  return path;
}

}  // namespace

DumpOutputFile::DumpOutputFile(std::string target_path) : target_path_(std::move(target_path)) {
  // A path is a C string: one holding a NUL byte would name another file.
  if (target_path_.find('\0') != std::string::npos) fail_create(EINVAL);
  // A name taken by a stale temporary file (or a concurrent save) is skipped, never reused.
  for (unsigned attempt = 0;; ++attempt) {
    temporary_path_ = temporary_path_beside(target_path_, attempt);
    descriptor_ = ::open(temporary_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor_ >= 0) return;
    if (errno != EEXIST || attempt == 1000) fail_create(errno);
  }
}

DumpOutputFile::~DumpOutputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!temporary_path_.empty()) ::unlink(temporary_path_.c_str());
}

void DumpOutputFile::fail_write(int error_number) {
  throw Error::internal_error("Failed to serialize graph dump: " + os_error_text(error_number));
}

void DumpOutputFile::flush() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t written = ::write(descriptor_, buffer_ + done, used_ - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail_write(errno);
    }
    if (written == 0) fail_write(EIO);
    done += static_cast<std::size_t>(written);
  }
  used_ = 0;
}

void DumpOutputFile::write_slow(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == kBufferSize) flush();
    const std::size_t part = std::min(bytes.size(), kBufferSize - used_);
    bytes.copy(buffer_ + used_, part);
    used_ += part;
    bytes.remove_prefix(part);
  }
}

void DumpOutputFile::commit() {
  flush();
  if (::fsync(descriptor_) != 0) fail_write(errno);
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (::close(descriptor) != 0) fail_write(errno);
  if (std::rename(temporary_path_.c_str(), target_path_.c_str()) != 0) fail_create(errno);
  temporary_path_.clear();
}

// ---- floats -------------------------------------------------------------------------------------

void append_float_text(std::string& out, double value) {
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const FloatDigits shortest = shortest_float_digits(value);
  if (shortest.exponent >= -5 && shortest.exponent < 16) {
    const std::size_t start = out.size();
    append_positional_float(out, value);
    if (out.find('.', start) == std::string::npos) out += ".0";
    return;
  }
  if (shortest.negative) out += '-';
  const std::string& digits = shortest.digits;
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  out += shortest.exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(shortest.exponent));
}

// ---- JSON layout --------------------------------------------------------------------------------

void JsonWriter::new_line() {
  out_.put('\n');
  for (int i = 0; i < depth_; ++i) out_.write("  ");
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (has_items_[depth_]) out_.put(',');
  has_items_[depth_] = true;
  new_line();
}

void JsonWriter::key(std::string_view name) {
  if (has_items_[depth_]) out_.put(',');
  has_items_[depth_] = true;
  new_line();
  write_quoted(name);
  out_.write(": ");
  after_key_ = true;
}

void JsonWriter::open(char bracket) {
  before_value();
  if (depth_ + 1 >= kMaxDepth) throw std::logic_error("JSON nesting beyond the writer's depth");
  out_.put(bracket);
  ++depth_;
  has_items_[depth_] = false;
}

void JsonWriter::close(char bracket) {
  const bool had_items = has_items_[depth_];
  --depth_;
  if (had_items) new_line();
  out_.put(bracket);
}

void JsonWriter::string(std::string_view text) {
  before_value();
  write_quoted(text);
}

void JsonWriter::write_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.put('"');
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out_.write(text.substr(run, i - run));
    run = i + 1;
    switch (byte) {
      case '"': out_.write("\\\""); break;
      case '\\': out_.write("\\\\"); break;
      case '\b': out_.write("\\b"); break;
      case '\t': out_.write("\\t"); break;
      case '\n': out_.write("\\n"); break;
      case '\f': out_.write("\\f"); break;
      case '\r': out_.write("\\r"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
        out_.write(std::string_view(escape, sizeof escape));
      }
    }
  }
  out_.write(text.substr(run));
  out_.put('"');
}

void JsonWriter::integer(std::int64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  raw_value(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  raw_value(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

void JsonWriter::floating(double value) {
  scratch_.clear();
  append_float_text(scratch_, value);
  raw_value(scratch_);
}

}  // namespace kestrin::dump
