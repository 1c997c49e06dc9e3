// Reads a BLF log as python-can's BLFWriter writes it and its BLFReader reads
// it: the file header, then LOG_CONTAINER objects whose data (zlib-compressed
// or stored) holds the frames' objects, one object possibly running on into
// the next container. CAN_MESSAGE and CAN_MESSAGE2 are frames, and so are the
// FD objects of frames that are not FD ones; FD frames and error frames are
// counted; other objects are passed over, as python-can does. BLF channels
// count from 1, a frame's from 0 (python-can's numbering). The reader holds one
// container at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host_simulator/bus/recording_reader.h"

namespace host_simulator {

class BlfReader : public RecordingReader {
 public:
  BlfReader() = default;
  ~BlfReader() override;
  BlfReader(const BlfReader&) = delete;
  BlfReader& operator=(const BlfReader&) = delete;

  bool open(const std::string& path, std::string& error) override;
  // The same from an open file, which the reader then owns (a fuzzer's bytes in memory).
  bool open_stream(std::FILE* file, std::string& error);
  void rewind() override;
  void close() override;
  // Times in microseconds after the file's start time; `error` names the object.
  Result next(BusTime& time, _TCAN& frame, std::string& error) override;

 private:
  enum class Inner { frame, more, bad };
  Inner next_inner(BusTime& time, _TCAN& frame, std::string& error);
  bool read_container(bool& ended, std::string& error);
  bool unpack(std::uint16_t method, std::uint32_t unpacked, std::size_t start,
              const std::string& name, std::string& error);
  bool read_exactly(void* into, std::size_t n);
  std::string object_name() const;

  std::FILE* file_ = nullptr;
  std::size_t header_size_ = 0;
  std::vector<unsigned char> packed_;  // a container's data as the file holds it
  std::vector<unsigned char> inner_;   // its objects, uncompressed, after the last one's rest
  std::size_t inner_pos_ = 0;
  std::size_t file_pos_ = 0;      // bytes of the file read
  std::size_t container_at_ = 0;  // where the container holding inner_pos_ starts in the file
  std::size_t objects_ = 0;       // objects inside containers read so far
  bool ended_ = false;
};

}  // namespace host_simulator
