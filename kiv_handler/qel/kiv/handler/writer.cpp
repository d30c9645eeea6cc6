/*
 * Writes an image as an image header, a run-length data header and the coded pixels, in that
 * order. Control narrows step by step, from the kind of format to the raw image type, and anything
 * but raw 16-bit BGR565 is refused before a byte goes out. The pixels are first packed into a
 * buffer, which then passes through the run-length coder. Both headers hold absolute positions
 * worked out from where the stream stands, so the pieces must follow each other without a gap.
 */
#include "qel/kiv/handler/writer.h"

#include <sstream>

#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include "qel/kiv/format/header.h"
#include "qel/kiv/handler/colour.h"
#include "qel/kiv/handler/exceptions.h"
#include "qel/kiv/handler/image.h"
#include "qel/kiv/handler/image_format.h"
#include "qel/tools/log.h"
#include "qel/tools/rle_coder.h"
#include "qel/tools/stream_transforming_filter.h"

namespace qel::kiv::format {

using handler::not_supported_error;
using handler::tag_message;
namespace io = boost::iostreams;

void writer_t::write(std::ostream& stream, handler::image_t& image) {
  QEL_LOG(*logger_, DEBUG) << "writing image";
  handler::image_format_t& format = image.image_format();
  switch (format.kind()) {
    case handler::image_format_t::raw:
      write_image_format_raw(stream, format);
      return;
    case handler::image_format_t::rotated:
      write_image_format_rotated(stream, format);
      return;
  }
  BOOST_THROW_EXCEPTION(not_supported_error() << tag_message("The source format is not supported")
                                              << handler::tag_image_format_type(format.kind()));
}

void writer_t::write_image_format_raw(std::ostream& stream, handler::image_format_t& format) {
  QEL_LOG(*logger_, DEBUG) << "writing raw format";
  // The cast relies on write having found the kind to be raw.
  const uint32_t type = static_cast<handler::image_format::raw_t&>(format).image_type();
  if (type != header::_16bpp_bgr565) {
    BOOST_THROW_EXCEPTION(not_supported_error() << tag_message("The raw image type is not supported")
                                                << header::tag_image_type(static_cast<header::image_type_t>(type)));
  }
  write_image_format_raw_16bpp_bgr565(stream, format);
}

void writer_t::write_image_format_rotated(std::ostream&, handler::image_format_t&) {
  QEL_LOG(*logger_, DEBUG) << "writing rotated format not implemented";
  BOOST_THROW_EXCEPTION(not_supported_error() << tag_message("rotated format not supported"));
}

void writer_t::write_image_format_raw_16bpp_bgr565(std::ostream& stream, handler::image_format_t& format) {
  // Held while the pixels are read: the log callback of a line logged
  // meanwhile may change the image, not what this write reads.
  const handler::image_format_t::display_t display = format.display();
  const uint8_t* planes = qel_cimg_buffer(display.get());
  // Size and planes come from the same held display, so the loop below stays within the buffer
  // even if the image changes meanwhile.
  const qel_cimg_size_t held_size = qel_cimg_size(display.get());
  if (display != nullptr) handler::image_format_t::check_qel_cimg_error(display.get());
  const types::point_t<int> size(held_size.width, held_size.height);
  // Widened before multiplying, so a large width times height does not overflow int.
  const std::size_t p = static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y);
  std::string values(2 * p, '\0');
  for (std::size_t i = 0; i < p; ++i) {
    // The buffer holds whole planes in the order red, green, blue, alpha, each p bytes long. With
    // p = 15, pixel 14 has its red at 14, green at 29, blue at 44 and alpha at 59.
    const kiv_colour_t c = handler::make_colour(planes[3 * p + i], planes[i], planes[p + i], planes[2 * p + i]);
    const uint32_t v = handler::colour_to_raw(c, header::_16bpp_bgr565);
    // Low byte first, as the reader expects: red 0x001F is stored as 1F 00.
    values[2 * i] = static_cast<char>(v & 0xFF);
    values[2 * i + 1] = static_cast<char>(v >> 8);
  }
  // tellp gives -1 when the stream cannot tell its position; the image is then taken to start at
  // 0.
  const std::streamoff start = stream.tellp() < 0 ? 0 : static_cast<std::streamoff>(stream.tellp());
  header::image_16bpp_bgr565_t h{};
  h.base.base = header::base_t{header::image, 0, sizeof(header::image_base_t), 0};
  h.base.type = header::_16bpp_bgr565;
  h.base.width = static_cast<uint32_t>(size.x);
  h.base.height = static_cast<uint32_t>(size.y);
  // Points at the data header, which write_data_rle puts right behind this one. The 24 must equal
  // sizeof h, since the struct is written as it lies in memory.
  h.base.data = static_cast<uint32_t>(start + 24);
  QEL_LOG(*logger_, DEBUG) << "(base: " << h.base << ")";
  write(stream, &h, sizeof h);
  QEL_LOG(*logger_, DEBUG) << "_data_size: " << values.size() << " should be: " << 2 * p;
  write_data_rle(stream, 16, 16, 0xAFFE, values.data(), values.size());
}

// Codes the bytes into memory first, because the header in front of them has to state the coded
// size. The bit counts are divided by 8 to get whole bytes, so 16 and 16 mean two-byte values and
// counters. The returned count is that of the bytes before coding.
std::size_t writer_t::write_data_rle(std::ostream& stream, uint8_t data_bit_count, uint8_t counter_bit_count,
                                     uint32_t indicator, const char* bytes, std::size_t count) {
  QEL_LOG(*logger_, DEBUG) << "data_size: " << count;
  std::string coded;
  {
    io::filtering_ostream chain;
    // The filter goes in before the sink, as data passes through the chain in the order of the
    // pushes.
    chain.push(tools::stream::stream_transforming_filter_t(
        std::make_unique<tools::algorithm::rle_encoder_t>(data_bit_count / 8, indicator, counter_bit_count / 8)));
    chain.push(io::back_inserter(coded));
    write(chain, bytes, count);
    chain.reset();  // closes the chain: the last run is written
  }
  const std::streamoff start = stream.tellp() < 0 ? 0 : static_cast<std::streamoff>(stream.tellp());
  header::data_rle_t h{};
  h.base.base = header::base_t{header::data, 0, sizeof(header::data_rle_t), 0};
  h.base.data_type = header::rle;
  h.base.data_size = static_cast<uint32_t>(coded.size());
  // The coded bytes start right behind this 26-byte header. For an image written at position 0 the
  // header starts at 24, so this is 50.
  h.base.data = static_cast<uint32_t>(start + 26);
  h.data_bit_count = data_bit_count;
  h.counter_bit_count = counter_bit_count;
  h.rle_indicator = indicator;
  QEL_LOG(*logger_, DEBUG) << h;
  write(stream, &h, sizeof h);
  write(stream, coded.data(), coded.size());
  return count;
}

// Hands the bytes straight to the stream buffer and repeats until all are taken, since sputn may
// accept fewer than asked. A call that takes nothing throws, which also keeps the loop from
// running forever; a count of 0 writes nothing and succeeds.
std::size_t writer_t::write(std::ostream& stream, const void* bytes, std::size_t count) {
  const char* p = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    const std::streamsize took = stream.rdbuf()->sputn(p + done, static_cast<std::streamsize>(count - done));
    if (took <= 0) {
      BOOST_THROW_EXCEPTION(handler::file_read_error() << tag_message("could not write enough bytes"));
    }
    done += static_cast<std::size_t>(took);
  }
  return count;
}

}  // namespace qel::kiv::format
