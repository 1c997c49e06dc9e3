/*
 * Reads BLF binary logs into classic CAN frames, passing over what python-can passes over. A file
 * holds a header followed by top-level objects. read_container skips padding and any object that
 * is not a container, and loads each LOG_CONTAINER's payload into packed_. unpack appends the
 * stored or zlib-inflated bytes to inner_, after whatever of the previous container is still
 * unread. next_inner walks the objects in inner_ and turns CAN message objects into frames through
 * read_body and fill_frame. next alternates between the two until it has a frame, and at the end
 * of the file accepts only zero padding as leftover. open_stream must succeed before next is
 * called.
 */
#include "host_simulator/bus/blf_reader.h"

#include <zlib.h>

#include <cstring>
#include <limits>

#include "host_simulator/bus/blf_layout.h"
#include "host_simulator/protocol/user_file.h"

namespace host_simulator {
namespace {

using namespace blf;  // NOLINT(google-build-using-namespace): the layout's names read best bare

// Beyond any container a writer makes (python-can's hold 128 KiB): a damaged size.
constexpr std::uint32_t kLargestContainer = 64U << 20;
// Every object begins with this signature, both at the top level and inside containers.
constexpr unsigned char kObjectSignature[4] = {'L', 'O', 'B', 'J'};

// Used only in error messages. Any other type is just "object".
const char* type_name(std::uint32_t type) {
  switch (type) {
    case kCanMessage:
      return "CAN_MESSAGE";
    case kCanMessage2:
      return "CAN_MESSAGE2";
    case kCanFdMessage:
      return "CAN_FD_MESSAGE";
    case kCanFdMessage64:
      return "CAN_FD_MESSAGE_64";
    default:
      return "object";
  }
}

// The frame's fields common to the classic objects; false with `error` when out of range.
bool fill_frame(unsigned channel, unsigned dlc, std::uint32_t id, bool remote,
                const unsigned char* data, unsigned valid, _TCAN& frame, std::string& error) {
  if (channel == 0 || channel > 256) {
    error = "channel " + std::to_string(channel) +
            ": BLF channels count from 1 to 256 (channel 1 is the frame's channel 0)";
    return false;
  }
  if (dlc > 15) {
    error = "DLC " + std::to_string(dlc) + " is not 0 to 15";
    return false;
  }
  // The kExtendedId bit marks an extended identifier. The low 29 bits are its number.
  const bool extended = (id & kExtendedId) != 0;
  const std::uint32_t number = id & 0x1FFFFFFFU;
  if (!extended && number > 0x7FF) {
    char text[64];
    std::snprintf(text, sizeof text, "standard identifier %X is above 7FF", number);
    error = text;
    return false;
  }
  frame.init_w_std_id(static_cast<std::int32_t>(number), static_cast<int>(dlc));
  frame.set_is_std(!extended);
  frame.set_is_data(!remote);
  frame.channel = static_cast<std::uint8_t>(channel - 1);
  // Remote frames copy no data. Otherwise the copy is bounded by the DLC, by the valid byte count
  // and by 8. DLC 12 with 64 valid bytes copies 8, and DLC 5 with 3 valid bytes copies 3.
  if (!remote) {
    const unsigned n = std::min({dlc, valid, 8U});
    std::memcpy(frame.data, data, n);
  }
  return true;
}

enum class Body { frame, other, bad };

// An object's body after its header, by its type: a frame, or something else
// (counted in `skipped` when it is an FD or an error frame); `why` when it is
// cut short or out of range.
Body read_body(std::uint32_t type, const unsigned char* body, std::size_t size, _TCAN& frame,
               SkippedFrames& skipped, std::string& why) {
  // Records in why what is missing, and returns whether size is enough.
  auto need = [&](std::size_t bytes) {
    if (size < bytes) {
      why = std::to_string(size) + " bytes after its header, less than the " +
            std::to_string(bytes) + " it needs";
    }
    return size >= bytes;
  };
  switch (type) {
    case kCanMessage:
    case kCanMessage2:
      if (!need(kCanMessageSize)) {
        return Body::bad;
      }
      // Classic messages hold the channel as a u16 at 0, the flags in byte 2, the DLC in byte 3,
      // the identifier at 4 and eight data bytes at 8.
      return fill_frame(u16_at(body), body[3], u32_at(body + 4), (body[2] & kRemoteFlag) != 0,
                        body + 8, 8, frame, why)
                 ? Body::frame
                 : Body::bad;
    case kCanFdMessage:
      // Only the fields up to the valid-byte count must be present to decide whether the frame is
      // FD.
      if (!need(kCanFdValidAt + 1)) {
        return Body::bad;
      }
      if ((body[kCanFdFlagsAt] & 1) != 0) {
        ++skipped.fd;
        return Body::other;
      }
      // No more than eight data bytes need to be present, whatever the valid count claims.
      if (!need(kCanFdDataAt + std::min<std::size_t>(body[kCanFdValidAt], 8))) {
        return Body::bad;
      }
      return fill_frame(u16_at(body), body[3], u32_at(body + 4), (body[2] & kRemoteFlag) != 0,
                        body + kCanFdDataAt, body[kCanFdValidAt], frame, why)
                 ? Body::frame
                 : Body::bad;
    case kCanFdMessage64: {
      if (!need(kCanFd64DataAt)) {
        return Body::bad;
      }
      const std::uint32_t fd_flags = u32_at(body + kCanFd64FlagsAt);
      if ((fd_flags & kCanFd64Fd) != 0) {
        ++skipped.fd;
        return Body::other;
      }
      if (!need(kCanFd64DataAt + std::min<std::size_t>(body[2], 8))) {
        return Body::bad;
      }
      // This layout keeps the channel and the DLC in single bytes at 0 and 1, the valid count in
      // byte 2, and its flags in a u32.
      return fill_frame(body[0], body[1], u32_at(body + 4), (fd_flags & kCanFd64Remote) != 0,
                        body + kCanFd64DataAt, body[2], frame, why)
                 ? Body::frame
                 : Body::bad;
    }
    case kCanError:
    case kCanErrorExt:
      ++skipped.error;
      return Body::other;
    default:
      return Body::other;  // markers, statistics and the like
  }
}

// An object's time in microseconds: in units of 10 µs, or of nanoseconds, as python-can reads it.
bool object_time(std::uint32_t flags, std::uint64_t stamp, BusTime& time) {
  // Stamps in ten-microsecond units are multiplied by 10 behind an overflow guard. Nanosecond
  // stamps are rounded to the nearest microsecond: 1499500 becomes 1500, and 1499499 becomes 1499.
  if (flags == kTimeTenMicros) {
    if (stamp > static_cast<std::uint64_t>(std::numeric_limits<BusTime>::max() / 10)) {
      return false;
    }
    time = static_cast<BusTime>(stamp * 10);
  } else {
    time = static_cast<BusTime>((stamp + 500) / 1000);
  }
  return true;
}

}  // namespace

BlfReader::~BlfReader() { BlfReader::close(); }

bool BlfReader::open(const std::string& path, std::string& error) {
  std::FILE* file = open_user_file(path, error);
  return file != nullptr && open_stream(file, error);
}

// Closing first releases any file that was open before.
bool BlfReader::open_stream(std::FILE* file, std::string& error) {
  BlfReader::close();
  file_ = file;
  unsigned char header[kFileHeaderFields];
  file_pos_ = 0;
  if (!read_exactly(header, sizeof header) || std::memcmp(header, "LOGG", 4) != 0) {
    error = "the file header: no \"LOGG\" signature and 72 bytes of header";
    close();
    return false;
  }
  header_size_ = u32_at(header + kHeaderSizeAt);
  // Without this bound, a damaged size would send the seek below into nonsense.
  if (header_size_ < kFileHeaderFields || header_size_ > (1U << 20)) {
    error =
        "the file header: its size, " + std::to_string(header_size_) + " bytes, is not 72 to 1 MiB";
    close();
    return false;
  }
  // A file cut inside its header holds no objects, but it is not an empty recording.
  if (std::fseek(file_, static_cast<long>(header_size_) - 1, SEEK_SET) != 0 ||
      std::fgetc(file_) == EOF) {
    error = "the file header: the file ends inside it (" + std::to_string(header_size_) + " bytes)";
    close();
    return false;
  }
  // Positions the stream just past the header and clears all per-pass state.
  rewind();
  return true;
}

void BlfReader::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // Swapping with empty vectors frees their memory, not just their contents.
  std::vector<unsigned char>().swap(packed_);
  std::vector<unsigned char>().swap(inner_);
  inner_pos_ = 0;
  // With ended_ set, next returns end until a new open.
  ended_ = true;
}

void BlfReader::rewind() {
  std::fseek(file_, static_cast<long>(header_size_), SEEK_SET);
  file_pos_ = header_size_;
  inner_.clear();
  inner_pos_ = 0;
  objects_ = 0;
  container_at_ = 0;
  ended_ = false;
  skipped_ = {};
}

// file_pos_ advances by what was actually read. The offsets in error messages come from it.
bool BlfReader::read_exactly(void* into, std::size_t n) {
  const std::size_t got = std::fread(into, 1, n, file_);
  file_pos_ += got;
  return got == n;
}

// objects_ counts objects since the last rewind, not within this container.
std::string BlfReader::object_name() const {
  return "object " + std::to_string(objects_ + 1) + " (in the container at byte " +
         std::to_string(container_at_) + ")";
}

// The next object of the containers' data: a frame, or `more` when the data
// read so far ends before it.
BlfReader::Inner BlfReader::next_inner(BusTime& time, _TCAN& frame, std::string& error) {
  for (;;) {
    const unsigned char* data = inner_.data();
    const std::size_t size = inner_.size();
    // An object starts within a few bytes of padding after the one before.
    std::size_t at = inner_pos_;
    bool found = false;
    // Tries the next five offsets at most. Each try needs four bytes in inner_ to compare.
    for (; at <= inner_pos_ + 4 && at + 4 <= size; ++at) {
      if (std::memcmp(data + at, kObjectSignature, 4) == 0) {
        found = true;
        break;
      }
    }
    if (!found) {
      // Fewer than eight bytes left may be padding, or the start of an object continued in the
      // next container, so more data is asked for. Anything longer without the signature is
      // corrupt.
      if (size - inner_pos_ < 8) {
        return Inner::more;
      }
      error = object_name() + ": no \"LOBJ\" signature where it should start";
      return Inner::bad;
    }
    // The object's base header is not all here yet. inner_pos_ stays on it so unpack keeps these
    // bytes.
    if (size - at < kObjectBaseSize) {
      inner_pos_ = at;
      return Inner::more;
    }
    const unsigned char* object = data + at;
    const unsigned version = u16_at(object + 6);
    const std::uint32_t object_size = u32_at(object + 8);
    const std::uint32_t type = u32_at(object + 12);
    if (object_size < kObjectBaseSize) {
      error = object_name() + ": its size, " + std::to_string(object_size) +
              " bytes, is less than its header's";
      return Inner::bad;
    }
    if (object_size > size - at) {
      inner_pos_ = at;
      return Inner::more;  // it goes on in the next container
    }
    // Moving past the object first means a skipped object is passed over correctly.
    inner_pos_ = at + object_size;
    const std::size_t header = version == 1   ? kObjectBaseSize + kObjectHeaderV1Size
                               : version == 2 ? kObjectBaseSize + kObjectHeaderV2Size
                                              : 0;
    if (header == 0) {  // python-can passes over other versions
      ++objects_;
      continue;
    }
    if (object_size < header) {
      error = object_name() + ": " + std::to_string(object_size) +
              " bytes, too short for its header of version " + std::to_string(version);
      return Inner::bad;
    }
    // The flags and the 64-bit stamp sit at offsets 0 and 8 of the header that follows the base.
    const std::uint32_t flags = u32_at(object + kObjectBaseSize);
    const std::uint64_t stamp = u64_at(object + kObjectBaseSize + 8);
    std::string why;
    const Body kind = read_body(type, object + header, object_size - header, frame, skipped_, why);
    // A time is computed only for frames. A stamp out of range becomes this object's error.
    if (kind == Body::frame && !object_time(flags, stamp, time)) {
      why = "its timestamp is out of range";
    }
    if (!why.empty()) {
      error = object_name() + ", " + type_name(type) + ": " + why;
      return Inner::bad;
    }
    ++objects_;
    if (kind == Body::frame) {
      return Inner::frame;
    }
  }
}

// The next LOG_CONTAINER's objects after what is left of the last one; `ended`
// at the end of the file.
bool BlfReader::read_container(bool& ended, std::string& error) {
  for (;;) {
    unsigned char base[kObjectBaseSize];
    // Reads one byte at a time so up to eight zero bytes of padding can be skipped. A ninth zero
    // stays in base[0] and fails the signature test.
    std::size_t got = std::fread(base, 1, 1, file_);
    // Objects are padded: zero bytes before the next one, or before the end.
    std::size_t zeros = 0;
    while (got == 1 && base[0] == 0 && zeros < 8) {
      ++zeros;
      got = std::fread(base, 1, 1, file_);
    }
    file_pos_ += zeros + got;
    if (got == 0) {
      ended = true;
      return true;
    }
    // start is the file offset of the first non-zero byte, where the object begins.
    const std::size_t start = file_pos_ - 1;
    if (!read_exactly(base + 1, kObjectBaseSize - 1) ||
        std::memcmp(base, kObjectSignature, 4) != 0) {
      error = "the object at byte " + std::to_string(start) +
              (file_pos_ - start < kObjectBaseSize ? ": the file ends inside its header"
                                                   : ": no \"LOBJ\" signature");
      return false;
    }
    const std::uint32_t object_size = u32_at(base + 8);
    const std::uint32_t type = u32_at(base + 12);
    if (object_size < kObjectBaseSize || object_size > kLargestContainer) {
      error = "the object at byte " + std::to_string(start) + ": its size, " +
              std::to_string(object_size) + " bytes, is not an object's";
      return false;
    }
    // The whole object is skipped by seeking past it. A failed seek is reported as truncation.
    if (type != kLogContainer) {  // python-can reads only containers at the top
      if (std::fseek(file_, static_cast<long>(object_size - kObjectBaseSize), SEEK_CUR) != 0) {
        error = "the object at byte " + std::to_string(start) + ": the file ends inside it";
        return false;
      }
      file_pos_ += object_size - kObjectBaseSize;
      continue;
    }
    const std::string name = "the container at byte " + std::to_string(start);
    unsigned char head[kContainerHeaderSize];
    if (object_size < kObjectBaseSize + kContainerHeaderSize || object_size > kLargestContainer ||
        !read_exactly(head, sizeof head)) {
      error = name + ": its size, " + std::to_string(object_size) +
              " bytes, is not a container's, or the file ends inside it";
      return false;
    }
    const std::uint16_t method = u16_at(head);
    const std::uint32_t unpacked = u32_at(head + 8);
    // The claimed size is checked before it is used to size inner_.
    if (unpacked > kLargestContainer) {
      error = name + ": it claims " + std::to_string(unpacked) + " bytes uncompressed";
      return false;
    }
    // The payload is whatever follows the base and the container header.
    packed_.resize(object_size - kObjectBaseSize - kContainerHeaderSize);
    if (!read_exactly(packed_.data(), packed_.size())) {
      error = name + ": the file ends inside it (" + std::to_string(object_size) + " bytes)";
      return false;
    }
    return unpack(method, unpacked, start, name, error);
  }
}

// The container just read (packed_) after what is left of the last one, as
// its objects: inflated or as stored.
bool BlfReader::unpack(std::uint16_t method, std::uint32_t unpacked, std::size_t start,
                       const std::string& name, std::string& error) {
  // What the last container left (an object running on) goes first.
  if (inner_pos_ < inner_.size()) {
    // An object cut off by the container boundary is moved to the front. container_at_ keeps the
    // container it began in.
    inner_.erase(inner_.begin(), inner_.begin() + static_cast<std::ptrdiff_t>(inner_pos_));
  } else {
    inner_.clear();
    container_at_ = start;
  }
  inner_pos_ = 0;
  const std::size_t kept = inner_.size();
  if (method == kNoCompression) {
    inner_.insert(inner_.end(), packed_.begin(), packed_.end());
  } else if (method == kZlibDeflate) {
    // Room for exactly the claimed size. Inflating to any other length is an error.
    inner_.resize(kept + unpacked);
    uLongf length = unpacked;
    const int result = uncompress(inner_.data() + kept, &length, packed_.data(),
                                  static_cast<uLong>(packed_.size()));
    if (result != Z_OK || length != unpacked) {
      error = name + ": its compressed data does not inflate to the " + std::to_string(unpacked) +
              " bytes it claims (zlib: " + (result == Z_OK ? "fewer bytes" : zError(result)) + ")";
      return false;
    }
  } else {
    error = name + ": compression method " + std::to_string(method) +
            " is unknown (0: stored, 2: zlib); python-can cannot read it either";
    return false;
  }
  return true;
}

RecordingReader::Result BlfReader::next(BusTime& time, _TCAN& frame, std::string& error) {
  if (file_ == nullptr || ended_) {
    return Result::end;
  }
  for (;;) {
    switch (next_inner(time, frame, error)) {
      case Inner::frame:
        return Result::frame;
      case Inner::bad:
        return Result::bad;
      case Inner::more:
        break;
    }
    bool ended = false;
    if (!read_container(ended, error)) {
      return Result::bad;
    }
    if (ended) {
      // Once the file ends, anything non-zero still unread is an object that never finished.
      for (std::size_t i = inner_pos_; i < inner_.size(); ++i) {
        if (inner_[i] != 0) {
          error = object_name() + ": the file ends inside it";
          return Result::bad;
        }
      }
      ended_ = true;
      return Result::end;
    }
  }
}

}  // namespace host_simulator
