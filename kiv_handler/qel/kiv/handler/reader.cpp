/*
 * Decodes a pad image from a stream into an image_t. The first 8 bytes decide the path: a
 * plausible old header leads to the legacy decoder, which fills the image's existing raw pixels,
 * while anything else is read as a chain in which an image header gives the offset of a data
 * header followed by plain or run-length pixels. The chain path builds a new raw_t and hands it
 * over only once it is complete. Header bytes gather in one buffer with a running count, so each
 * step reads just what is still lacking. Both paths compare the stated size with what the
 * remaining bytes could yield before they allocate pixels.
 */
#include "qel/kiv/handler/reader.h"

#include <cstring>
#include <limits>
#include <string>

#include <boost/iostreams/filtering_stream.hpp>

#include "qel/kiv/handler/colour.h"
#include "qel/kiv/handler/exceptions.h"
#include "qel/kiv/handler/handler.h"
#include "qel/kiv/handler/image.h"
#include "qel/kiv/handler/image_format.h"
#include "qel/tools/log.h"
#include "qel/tools/rle_coder.h"
#include "qel/tools/stream_transforming_filter.h"

namespace qel::kiv::format {

using handler::file_read_error;
using handler::image_t;
using handler::tag_message;
using types::point_t;
namespace io = boost::iostreams;

namespace {

// Bytes from the current position to the end, or the largest value when the
// stream cannot tell.
uint64_t bytes_left(std::istream& stream) {
  const std::streampos here = stream.tellg();
  // The largest value lets the size checks pass, so a stream that can't tell its position is
  // judged by the reading itself.
  if (here < 0) return std::numeric_limits<uint64_t>::max();
  stream.seekg(0, std::ios::end);
  const std::streampos end = stream.tellg();
  // The caller goes on reading from the old position, so it is restored before the result is
  // worked out.
  stream.seekg(here);
  if (end < 0 || end < here) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(end - here);
}

// The most bytes that `coded` bytes of run-length data can decode to.
uint64_t most_decoded(uint64_t coded, uint64_t data_bytes, uint64_t counter_bytes) {
  if (coded > (uint64_t{1} << 40)) return std::numeric_limits<uint64_t>::max();  // no overflow below
  const uint64_t longest = (uint64_t{1} << (8 * counter_bytes)) - 1;
  // A run is counted as two data units and a counter, and yields at most `longest` units. With 2
  // and 2 bytes, 12 coded bytes make two runs of 6: 2 * 65535 * 2 + 12 = 262152. The added `coded`
  // covers bytes that form no whole run: 5 bytes give no run and a bound of 5.
  return coded / (2 * data_bytes + counter_bytes) * longest * data_bytes + coded;
}

// Pixel data that ends before the image is full, found before any pixel is
// read: refused with the text that reading it would end in ("could not read
// enough bytes" on the legacy path, "Could not read enough data" on the
// header-chain path).
enum class data_path_t { legacy, header_chain };

[[noreturn]] void data_too_short(data_path_t path) {
  BOOST_THROW_EXCEPTION(file_read_error() << tag_message(path == data_path_t::legacy ? "could not read enough bytes"
                                                                                     : "Could not read enough data"));
}

// The low byte comes first whatever the host's byte order: the bytes 0x00, 0xF8 give 0xF800.
kiv_colour_t colour_of(const unsigned char* two) {
  return handler::colour_from_raw(static_cast<uint32_t>(two[0] | two[1] << 8), header::_16bpp_bgr565);
}

}  // namespace

// Tells the two layouts apart by their values alone. It also accepts combinations that the legacy
// path refuses, such as mode 1 with 8 bits, so that these end in that path's "not implemented"
// error instead of being taken for a header chain.
bool is_old_header(const header::old_t& h) {
  return (h.mode == 1 || h.mode == 2 || h.mode == 3) && (h.bpp == 1 || h.bpp == 8 || h.bpp == 16 || h.bpp == 32);
}

// Copies the front of the buffer into a T, which must be trivially copyable. A buffer shorter than
// T leaves the remaining fields zero and a longer one is cut without notice, so callers that
// depend on the exact size compare it themselves. Copying also avoids reading a record through a
// misaligned pointer.
template <class T>
T reader_t::record(const buffer_t& buffer) const {
  T value;
  std::memset(&value, 0, sizeof value);
  std::memcpy(&value, buffer.data(), std::min(sizeof value, buffer.size()));
  return value;
}

// Reads exactly `count` bytes or throws. A read that falls short sets the stream's fail state,
// which ends the loop; the count then decides. It serves the file stream and the decoding stream
// alike.
void reader_t::read_bytes(std::istream& stream, char* target, std::size_t count) {
  std::size_t got = 0;
  while (got < count && stream) {
    stream.read(target + got, static_cast<std::streamsize>(count - got));
    got += static_cast<std::size_t>(stream.gcount());
  }
  if (got < count) {
    BOOST_THROW_EXCEPTION(file_read_error() << tag_message("could not read enough bytes"));
  }
}

// Makes sure that the buffer holds the 8 bytes that both header layouts start from. `bytes_read`
// says how many are there already, so a second call on the same buffer takes nothing from the
// stream.
void reader_t::read_first_bytes(std::istream& stream, buffer_t& buffer, std::size_t& bytes_read) {
  if (bytes_read >= 8) return;
  buffer.resize(8);
  read_bytes(stream, reinterpret_cast<char*>(buffer.data()) + bytes_read, 8 - bytes_read);
  bytes_read = 8;
}

// Extends the buffer to `size` bytes in total, not by `size`: with 8 bytes held and a size of 24
// it reads 16 more. A size already reached changes nothing, so the buffer can be longer than the
// size a header states. The count moves on only after success; on failure the exception carries
// the number of bytes that were there.
void reader_t::read_bytes(std::istream& stream, buffer_t& buffer, std::size_t size, std::size_t& bytes_read) {
  if (bytes_read >= size) return;
  buffer.resize(size);
  std::size_t got = 0;
  while (bytes_read + got < size && stream) {
    stream.read(reinterpret_cast<char*>(buffer.data()) + bytes_read + got,
                static_cast<std::streamsize>(size - bytes_read - got));
    got += static_cast<std::size_t>(stream.gcount());
  }
  if (bytes_read + got < size) {
    BOOST_THROW_EXCEPTION(file_read_error() << tag_message("Could not read enough bytes")
                                            << handler::tag_bytes_read(static_cast<uint32_t>(bytes_read + got)));
  }
  bytes_read = size;
}

// Reads a whole header in two steps, since its length stands in its own first bytes. Afterwards
// the buffer starts with the base fields and holds the type's own fields behind them, ready for
// record().
header::base_t reader_t::read_header(std::istream& stream, buffer_t& buffer, std::size_t& bytes_read) {
  read_first_bytes(stream, buffer, bytes_read);
  const header::base_t base = record<header::base_t>(buffer);
  // The size comes from the file and becomes the buffer's length, so it is limited before the
  // buffer grows.
  if (base.size > max_header_size) {
    BOOST_THROW_EXCEPTION(file_read_error() << tag_message("header size too big")
                                            << handler::tag_maximum(max_header_size) << header::tag_base(base));
  }
  read_bytes(stream, buffer, base.size, bytes_read);
  return base;
}

void reader_t::read(std::istream& stream, image_t& image) {
  tools::log::logger_t& log = handler_->logger();
  QEL_LOG(log, DEBUG) << "reading kiv image";
  buffer_t buffer;
  std::size_t bytes_read = 0;
  // These 8 bytes are read once and interpreted twice, first as an old header and then as the
  // start of a base header; the stream is not rewound in between.
  read_first_bytes(stream, buffer, bytes_read);
  const header::old_t old = record<header::old_t>(buffer);
  QEL_LOG(log, DEBUG) << "old_header: " << unsigned{sizeof(header::old_t)};
  {
    auto entry = QEL_LOG(log, DEBUG);
    tools::log::log_hex_dump(entry, buffer.data(), buffer.data() + 8);
  }
  QEL_LOG(log, DEBUG) << "buffer: " << unsigned(buffer.size());
  if (is_old_header(old)) {
    read_old_kiv_format(stream, old, image);
    return;
  }
  // The buffer already holds 8 bytes, so only the rest of the header is taken from the stream.
  const header::base_t base = read_header(stream, buffer, bytes_read);
  QEL_LOG(log, DEBUG) << "base_header: " << unsigned{sizeof(header::base_t)};
  {
    auto entry = QEL_LOG(log, DEBUG);
    tools::log::log_hex_dump(entry, buffer.data(), buffer.data() + 8);
  }
  QEL_LOG(log, DEBUG) << "buffer: test";
  QEL_LOG(log, DEBUG) << "buffer: " << unsigned(buffer.size());
  {
    auto entry = QEL_LOG(log, DEBUG);
    tools::log::log_hex_dump(entry, buffer.data(), buffer.data() + buffer.size());
  }
  QEL_LOG(log, DEBUG) << "got the base header: " << base;
  switch (base.type) {
    case header::image:
      // The record is read from the header's own bytes only.
      if (base.size != sizeof(header::image_base_t)) {
        BOOST_THROW_EXCEPTION(file_read_error()
                              << tag_message("the image header size is not 24") << header::tag_base(base));
      }
      read_kiv_image(stream, record<header::image_base_t>(buffer), image);
      return;
    case header::chained_image:
      // A chain of changes to other images is no image of its own: taking
      // it would hand out an image without a size.
      BOOST_THROW_EXCEPTION(file_read_error() << tag_message("the first header is a chained image, not an image")
                                              << header::tag_base(base));
    default:
      BOOST_THROW_EXCEPTION(file_read_error() << tag_message("unexpected header type") << header::tag_base(base));
  }
}

void reader_t::read_old_kiv_format(std::istream& stream, const header::old_t& h, image_t& image) {
  QEL_LOG(handler_->logger(), DEBUG) << "reading old kiv image format: " << h;
  auto fail = [&h](const char* message) {
    BOOST_THROW_EXCEPTION(header_parse_error() << tag_message(message) << header::tag_old(h));
  };
  // Rows are modes 1 to 3, columns are 1, 8, 16 and 32 bits per pixel. A null entry marks a
  // combination that is decoded: 16 bits in mode 1 or 2.
  static const char* const not_implemented[3][4] = {
      {"simple _1bpp not implemented!", "simple _8bpp not implemented!", nullptr, "simple _32bpp not implemented!"},
      {"transparent _1bpp not implemented!", "transparent _8bpp not implemented!", nullptr,
       "transparent _32bpp not implemented!"},
      {"alpha _1bpp not implemented!", "alpha _8bpp not implemented!", "alpha _16bpp not implemented!",
       "alpha _32bpp not implemented!"},
  };
  // Headers coming from read() have passed is_old_header and meet neither this refusal nor the
  // next; the two keep the table's indices in range for any other header.
  if (h.mode < 1 || h.mode > 3) fail("Could not read the old header! The mode is unknown!");
  const int column = h.bpp == 1 ? 0 : h.bpp == 8 ? 1 : h.bpp == 16 ? 2 : h.bpp == 32 ? 3 : -1;
  if (column < 0) fail("Could not read the old header! Combination of bpp and mode is invalid!");
  if (const char* message = not_implemented[h.mode - 1][column]) fail(message);

  // Refuse data that cannot fit the file before the image grows.
  const uint64_t pixels = uint64_t{h.width} * h.height;
  const uint64_t left = bytes_left(stream);
  // In mode 2 the transparent colour takes two bytes ahead of the run-length data. With fewer than
  // two bytes left, the unsigned subtraction would wrap to a huge number and defeat the check
  // below.
  const uint64_t coded = h.mode == 2 ? (left < 2 ? 0 : left - 2) : left;
  // Two bytes per pixel: 100 x 100 needs 20000. Six coded bytes could yield 131076 and pass, five
  // could yield just 5 and are refused.
  if (pixels * 2 > most_decoded(coded, 2, 2)) data_too_short(data_path_t::legacy);

  // Must come before the decoding, which writes width x height bytes into each plane without
  // asking for the planes' size.
  image.reset({h.width, h.height});
  read_old_16bpp(stream, h, image, h.mode == 2);
}

// The legacy pixels go into the raw image, the image's own pixels, so that
// pixel reads and later changes see them.
void reader_t::read_old_16bpp(std::istream& stream, const header::old_t& h, image_t& image, bool transparent) {
  handler::image_format::raw_t* raw = image.raw_format();
  if (raw == nullptr) {
    BOOST_THROW_EXCEPTION(handler::not_supported_error() << tag_message("the image format is not raw"));
  }
  const std::size_t n = std::size_t{h.width} * h.height;
  uint8_t* planes = raw->raw_buffer();
  kiv_colour_t transparent_colour = handler::make_colour(0, 0, 0, 0);
  if (transparent) {
    unsigned char two[2];
    // Taken from the stream itself before the decoder is attached, because this colour is not
    // run-length coded and the decoding stream may read ahead.
    read_bytes(stream, reinterpret_cast<char*>(two), 2);
    transparent_colour = colour_of(two);
  }
  // Data flows from the last element pushed to the first, so the decoder goes in before its
  // source. The legacy layout has fixed parameters: two-byte units, the indicator 0xCAFE and a
  // two-byte counter.
  io::filtering_istream decoded;
  decoded.push(
      tools::stream::stream_transforming_filter_t(std::make_unique<tools::algorithm::rle_decoder_t>(2, 0xCAFE, 2)));
  decoded.push(stream);
  std::vector<unsigned char> bytes(2 * n);
  read_bytes(decoded, reinterpret_cast<char*>(bytes.data()), bytes.size());
  for (std::size_t i = 0; i < n; ++i) {
    const kiv_colour_t c = colour_of(&bytes[2 * i]);
    // In mode 2 a pixel equal to the transparent colour becomes zero in all four planes. Every
    // other pixel is opaque, as are all pixels in mode 1.
    const bool clear = transparent && c == transparent_colour;
    planes[i] = clear ? 0 : c.r;
    planes[n + i] = clear ? 0 : c.g;
    planes[2 * n + i] = clear ? 0 : c.b;
    planes[3 * n + i] = clear ? 0 : 255;
  }
  // Writing through the plane pointer bypasses the methods that discard the display image, so that
  // is done here, once the pixels are complete.
  raw->delete_image();
}

void reader_t::read_kiv_image(std::istream& stream, const header::image_base_t& h, image_t& image) {
  if (h.type != header::_16bpp_bgr565) {
    BOOST_THROW_EXCEPTION(header_parse_error()
                          << tag_message("header::image_type_t not implemented: ") << header::tag_image_base(h));
  }
  read_kiv_image_16bpp_bgr565(stream, header::image_16bpp_bgr565_t{h}, image);
}

void reader_t::read_kiv_image_16bpp_bgr565(std::istream& stream, const header::image_16bpp_bgr565_t& h,
                                           image_t& image) {
  // An image without pixels is as good as none.
  if (h.base.width == 0 || h.base.height == 0) {
    BOOST_THROW_EXCEPTION(file_read_error() << tag_message("invalid image size " + std::to_string(h.base.width) +
                                                           " x " + std::to_string(h.base.height)));
  }
  // Seeking does nothing on a stream in a failed state, so flags left by earlier reads are cleared
  // first. The offset counts from the start of the stream, not from the end of the image header.
  stream.clear();
  stream.seekg(h.base.data, std::ios::beg);
  if (!stream) {
    BOOST_THROW_EXCEPTION(file_read_error()
                          << tag_message("Could not seek to the data") << header::tag_image_16bpp_bgr565(h));
  }
  // A fresh buffer and count, as the data header is a separate record at the new position. A file
  // stream may accept an offset beyond its end; read_header then runs out of bytes and throws.
  buffer_t buffer;
  std::size_t bytes_read = 0;
  read_header(stream, buffer, bytes_read);
  // raw_t takes its size as int, so larger values are refused before the casts below. The limit
  // also keeps width * height * 2 under 2^63, within 64 bits.
  if (h.base.width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      h.base.height > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    data_too_short(data_path_t::header_chain);
  }
  const uint64_t pixel_bytes = uint64_t{h.base.width} * h.base.height * 2;
  // Checks the pixel size against the bytes left, so it has to run before the image and the byte
  // vector are allocated. The returned stream reads through `stream`, which must outlive it.
  std::unique_ptr<std::istream> data = create_kiv_data_reader(stream, buffer, pixel_bytes);
  auto format = std::make_unique<handler::image_format::raw_t>(
      handler_, point_t<int>(static_cast<int>(h.base.width), static_cast<int>(h.base.height)), header::_16bpp_bgr565);
  uint8_t* planes = format->raw_buffer();
  const std::size_t n = static_cast<std::size_t>(pixel_bytes / 2);
  // One read for all pixels: the data size was checked against the file.
  std::vector<unsigned char> bytes(2 * n);
  std::size_t got = 0;
  while (got < bytes.size() && *data) {
    data->read(reinterpret_cast<char*>(bytes.data()) + got, static_cast<std::streamsize>(bytes.size() - got));
    got += static_cast<std::size_t>(data->gcount());
  }
  // Still needed after the size check, which knows just the most that run-length data can yield:
  // 12 coded bytes pass for up to 262152 bytes but may decode to far fewer.
  if (got != bytes.size()) {
    BOOST_THROW_EXCEPTION(file_read_error() << tag_message("Could not read enough data"));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const kiv_colour_t c = colour_of(&bytes[2 * i]);
    planes[i] = c.r;
    planes[n + i] = c.g;
    planes[2 * n + i] = c.b;
    planes[3 * n + i] = c.a;
  }
  format->delete_image();
  // The image keeps its former format until this point, so an exception thrown anywhere above
  // leaves it as it was.
  image.set_format(std::move(format));
}

// Builds the stream that the pixel bytes are read from, with a decoder in front of the source for
// run-length data and none for plain data. It expects `stream` to stand directly behind the data
// header, since the bytes left are counted from there and reading starts there.
std::unique_ptr<std::istream> reader_t::create_kiv_data_reader(std::istream& stream, const buffer_t& header_bytes,
                                                               uint64_t pixel_bytes) {
  const header::data_base_t data_header = record<header::data_base_t>(header_bytes);
  const uint64_t left = bytes_left(stream);
  auto reader = std::make_unique<io::filtering_istream>();
  switch (data_header.data_type) {
    case header::plain:
      // Compares the bytes held, not the size stated, because record() would accept a buffer of
      // another length without complaint.
      if (header_bytes.size() != sizeof(header::data_base_t)) {
        BOOST_THROW_EXCEPTION(file_read_error()
                              << tag_message("the data header size is not 20") << header::tag_data_base(data_header));
      }
      // Plain data is stored byte for byte: a 4 x 3 image needs 24 bytes behind the header.
      if (pixel_bytes > left) data_too_short(data_path_t::header_chain);
      break;
    case header::rle: {
      if (header_bytes.size() != sizeof(header::data_rle_t)) {
        BOOST_THROW_EXCEPTION(file_read_error() << tag_message("the run-length data header size is not 26")
                                                << header::tag_data_base(data_header));
      }
      const header::data_rle_t rle = record<header::data_rle_t>(header_bytes);
      QEL_LOG(handler_->logger(), DEBUG) << "reading rle data: " << rle;
      // Bit counts turn into whole bytes: 16 gives 2, and anything from 0 to 7 gives 0, which is
      // refused below.
      const int64_t data_bytes = rle.data_bit_count / 8, counter_bytes = rle.counter_bit_count / 8;
      // The coder takes 1 to 4 bytes for each: other bit counts are refused
      // here, before a decoder is made.
      if (!tools::algorithm::rle_coder_base_t::valid_size(data_bytes) ||
          !tools::algorithm::rle_coder_base_t::valid_size(counter_bytes)) {
        BOOST_THROW_EXCEPTION(file_read_error() << tag_message("run-length bit counts must give 1 to 4 bytes")
                                                << header::tag_data_base(data_header));
      }
      // Comes after the checks on both byte counts, because most_decoded divides by a sum of them
      // and shifts by eight times the counter's; zero or large values would make either operation
      // undefined.
      if (pixel_bytes > most_decoded(left, static_cast<uint64_t>(data_bytes), static_cast<uint64_t>(counter_bytes))) {
        data_too_short(data_path_t::header_chain);
      }
      const uint32_t indicator = rle.rle_indicator;  // a copy: no reference into the packed record
      reader->push(tools::stream::stream_transforming_filter_t(
          std::make_unique<tools::algorithm::rle_decoder_t>(data_bytes, indicator, counter_bytes)));
      break;
    }
    default:
      BOOST_THROW_EXCEPTION(file_read_error()
                            << tag_message("header::data_type_t is unknown") << header::tag_data_base(data_header));
  }
  // The source goes in last and completes the chain; after it no further filter can be added.
  reader->push(stream);
  return reader;
}

}  // namespace qel::kiv::format
