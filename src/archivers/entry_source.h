// The compressed data of one entry of an archive (read and checked with the
// shared ZIP records, ziprecords/directory.h), as a byte source for the
// decoders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/stream.h"
#include "ziprecords/directory.h"

namespace archive {

class EntrySource : public codec::ByteSource {
public:
  EntrySource(zip::RandomReader& reader, const zip::Entry& entry)
      : reader_(reader), start_(entry.data_offset), size_(entry.compressed_size) {}
  long read(uint8_t* buffer, std::size_t size) override;
  bool rewind() override {
      position_ = 0;
      return true;
    }

private:
  zip::RandomReader& reader_;
  uint64_t start_;
  uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace archive
