/*
 * Writes the bus's frames to a trace file in the format the path's extension selects. ASC and
 * candump text go through a fixed buffer of `kCapacity` bytes. BLF frame objects collect in a 128
 * KiB buffer and are written as zlib-compressed LOG_CONTAINER objects. For BLF, `open` writes a
 * provisional file header, and each container rebuilds `header_` with the new counts. `flush`
 * writes pending objects as an uncompressed container and then rewrites the header at offset 0.
 * `close` writes the ASC end text or the last container, then flushes and closes the descriptor.
 */
#include "host_simulator/bus/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace host_simulator {
namespace {

#if defined(_WIN32)
int open_for_writing(const char* path) {
  return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long write_some(int fd, const char* data, std::size_t n) {
  return _write(fd, data, static_cast<unsigned>(n));
}
void close_file(int fd) { _close(fd); }
long seek_to(int fd, long offset, int whence) { return _lseek(fd, offset, whence); }
#else
int open_for_writing(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644); }
long write_some(int fd, const char* data, std::size_t n) { return ::write(fd, data, n); }
void close_file(int fd) { ::close(fd); }
long seek_to(int fd, long offset, int whence) {
  return static_cast<long>(::lseek(fd, offset, whence));
}
#endif

}  // namespace

TraceFile::~TraceFile() { close(); }

bool TraceFile::open(const std::string& path, const TraceFormat& format, std::string& error) {
  fd_ = open_for_writing(path.c_str());
  if (fd_ < 0) {
    error = "cannot write trace file '" + path + "': " + std::strerror(errno);
    return false;
  }
  format_ = format;
  kind_ = format_by_extension(path);
  if (kind_ == RecordingFormat::asc) {
    write_text(asc_header(format.base));
  } else if (kind_ == RecordingFormat::blf) {
    // `packed_` is sized with `compressBound`, so a full container always fits after compression.
    objects_.resize(blf::kContainerData);
    packed_.resize(compressBound(blf::kContainerData));
    counts_ = {};
    // Both times start at the base, and both sizes start at the header alone, before any object is
    // added.
    counts_.start = counts_.stop = blf::start_time(format.base);
    counts_.file_size = counts_.uncompressed_size = blf::kFileHeaderSize;
    blf::file_header(counts_, header_);
    if (!write_all(header_, sizeof header_)) {
      error = "cannot write trace file '" + path + "': " + std::strerror(errno);
      close_file(fd_);
      fd_ = -1;
      return false;
    }
  }
  return true;
}

void TraceFile::write(const TracedFrame& traced) {
  if (kind_ == RecordingFormat::blf) {
    // The current container is written first when the next frame object would not fit.
    if (objects_used_ + blf::kFrameObjectSize > objects_.size()) {
      write_container();
    }
    // Object timestamps count from the file's start time: base plus virtual time minus start.
    blf::frame_object(traced, format_.base + traced.time - counts_.start,
                      objects_.data() + objects_used_);
    objects_used_ += blf::kFrameObjectSize;
    ++counts_.objects;
    last_time_ = format_.base + traced.time;
    return;
  }
  write_text(kind_ == RecordingFormat::asc ? asc_line(traced)
                                           : candump_line(traced, format_) + '\n');
}

void TraceFile::write_text(const std::string& text) {
  // Empties the buffer when the text would not fit in the space left.
  if (used_ + text.size() > kCapacity) {
    flush();
  }
  // Text longer than the whole buffer bypasses it once the buffer is empty.
  if (text.size() > kCapacity) {
    write_all(text.data(), text.size());
    return;
  }
  std::memcpy(buffer_ + used_, text.data(), text.size());
  used_ += text.size();
}

bool TraceFile::write_all(const void* data, std::size_t n) noexcept {
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  // Repeats partial writes and stops at the first failed one; a closed descriptor yields false
  // unless `n` is 0.
  while (fd_ >= 0 && done < n) {
    const long written = write_some(fd_, bytes + done, n - done);
    if (written <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return done == n;
}

void TraceFile::write_container() {
  if (objects_used_ == 0) {
    return;
  }
  // Passes the output capacity in; `compress` replaces it with the compressed length.
  uLongf packed = static_cast<uLongf>(packed_.size());
  if (compress(packed_.data(), &packed, objects_.data(), static_cast<uLong>(objects_used_)) !=
      Z_OK) {
    // If compression fails, `flush` writes the same objects as a stored container.
    flush();  // stored as it is instead
    return;
  }
  unsigned char header[blf::kObjectBaseSize + blf::kContainerHeaderSize];
  blf::container_header(blf::kZlibDeflate, packed, objects_used_, header);
  const std::size_t size = sizeof header + packed;
  const unsigned char padding[4] = {};
  // python-can pads a container with its size modulo 4 and reads it so.
  write_all(header, sizeof header);
  write_all(packed_.data(), packed);
  // A size of 1029 gives 1 padding byte.
  write_all(padding, size % 4);
  // The file size includes the padding; the uncompressed size counts the header and the raw
  // objects.
  counts_.file_size += size + size % 4;
  counts_.uncompressed_size += sizeof header + objects_used_;
  objects_used_ = 0;
  counts_.stop = last_time_;
  blf::file_header(counts_, header_);  // the stop time, which a signal handler cannot work out
}

void TraceFile::write_header() noexcept {
  blf::put_u64(header_ + blf::kFileSizeAt, counts_.file_size);
  blf::put_u64(header_ + blf::kUncompressedSizeAt, counts_.uncompressed_size);
  blf::put_u32(header_ + blf::kObjectCountAt, counts_.objects);
  // Remembers the current end, rewrites the header at offset 0 and returns to the end; if a seek
  // fails, nothing is rewritten.
  const long end = seek_to(fd_, 0, SEEK_CUR);
  if (end >= 0 && seek_to(fd_, 0, SEEK_SET) == 0) {
    write_all(header_, sizeof header_);
    seek_to(fd_, end, SEEK_SET);
  }
}

void TraceFile::flush() noexcept {
  if (kind_ == RecordingFormat::blf) {
    if (objects_used_ != 0) {
      unsigned char header[blf::kObjectBaseSize + blf::kContainerHeaderSize];
      // A stored container declares the same length for its packed and its unpacked data.
      blf::container_header(blf::kNoCompression, objects_used_, objects_used_, header);
      write_all(header, sizeof header);
      write_all(objects_.data(), objects_used_);  // whole objects: no padding needed
      counts_.file_size += sizeof header + objects_used_;
      counts_.uncompressed_size += sizeof header + objects_used_;
      objects_used_ = 0;
    }
    write_header();
    return;
  }
  // For text formats, writes whatever the buffer holds.
  write_all(buffer_, used_);
  used_ = 0;
}

void TraceFile::close() {
  if (fd_ < 0) {
    return;
  }
  // The closing text or container must be queued before the final `flush` writes it out.
  if (kind_ == RecordingFormat::asc) {
    write_text(kAscEnd);
  } else if (kind_ == RecordingFormat::blf) {
    write_container();
  }
  flush();
  close_file(fd_);
  fd_ = -1;
}

}  // namespace host_simulator
