#include "qel/kiv/handler/image.h"

#include "FileReplacement.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "qel/kiv/handler/exceptions.h"
#include "qel/kiv/handler/handler.h"
#include "qel/kiv/handler/reader.h"
#include "qel/kiv/handler/temp_file.h"
#include "qel/kiv/handler/writer.h"
#include "qel/tools/text.h"

namespace qel::kiv::handler {

using types::point_t;
using types::rectangle_t;

namespace {

[[noreturn]] void no_content_type() {
  BOOST_THROW_EXCEPTION(invalid_value_error() << tag_message("Could not detect the content type."));
}

// Only a regular file is read: a FIFO that nobody writes would block the
// read for good and a device such as /dev/zero never ends, so either is
// refused with what it is. A name that does not exist goes on to the
// reader, which reports it as before.
void need_regular_file(const std::wstring& file_name) {
  struct stat st {};
  const std::string path = tools::wide_to_utf8(file_name);
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
  const std::string kind = S_ISDIR(st.st_mode) ? "a directory" : file_replacement::NodeKind(st.st_mode);
  BOOST_THROW_EXCEPTION(file_read_error() << tag_message("\"" + path + "\" is " + kind + ", not a regular file"));
}

// Writes the bytes into a new file beside `target` and puts it in the
// target's place once they are on the disk, so that a failure leaves an
// existing file as it was (common/FileReplacement.h holds the rules).
void save_replacing(const std::string& target, const std::string& bytes) {
  file_replacement::TReplacement file(target);
  if (!file.Made()) {
    BOOST_THROW_EXCEPTION(file_read_error() << tag_message("could not write " + target + ": " + file.Refusal()));
  }
  std::string failure;
  if (const int error = file.Write(bytes.data(), bytes.size()); error != 0) {
    failure = std::strerror(error);
  } else {
    failure = file.Commit();
  }
  if (!failure.empty()) {
    BOOST_THROW_EXCEPTION(file_read_error() << tag_message("could not write " + target + ": " + failure));
  }
}

}  // namespace

image_t::image_t(handler_t* owner, std::unique_ptr<image_format_t> format)
    : owner_(owner), format_(std::move(format)) {}

image_t::~image_t() {
  try {
    QEL_LOG(logger(), DEBUG) << "deleting";
  } catch (...) {
  }
}

tools::log::logger_t& image_t::logger() const {
  return owner_->logger();
}

image_format::raw_t* image_t::raw_format() {
  return format_->kind() == image_format_t::raw ? static_cast<image_format::raw_t*>(format_.get()) : nullptr;
}

void image_t::set_format(std::unique_ptr<image_format_t> format) {
  format_ = std::move(format);
}

image_t& image_t::reset(const point_t<int>& size) {
  format_->reset(size);
  return *this;
}

void image_t::load(const std::wstring& file_name) {
  QEL_LOG(logger(), INFO) << "loading: " << file_name;
  const std::wstring extension = extension_of(file_name);
  if (extension.empty()) {
    QEL_LOG(logger(), WARNING) << "No content_type specified!";
    QEL_LOG(logger(), WARNING) << "  Trying to guess it.";
  }
  need_regular_file(file_name);
  if (is_kiv_extension(extension)) {
    std::ifstream file(tools::wide_to_utf8(file_name), std::ios::binary);
    format::reader_t(owner_).read(file, *this);
    return;
  }
  if (format_->kind() != image_format_t::raw) {
    QEL_LOG(logger(), WARNING) << "switching to raw format.";
    set_format(std::make_unique<image_format::raw_t>(owner_, point_t<int>(0, 0), format::header::_32bpp_rgba8888));
  }
  image_format::raw_t& raw = *raw_format();
  const std::u16string path = tools::wide_to_utf16(file_name);
  qel_cimg_load(raw.raw_handle(), path.c_str());
  raw.check_raw_error();
  raw.delete_image();
  QEL_LOG(logger(), INFO) << "size: " << size();
}

void image_t::save(const std::wstring& file_name) {
  QEL_LOG(logger(), INFO) << "saving: " << file_name;
  const std::wstring extension = extension_of(file_name);
  if (extension.empty()) no_content_type();
  if (is_kiv_extension(extension)) {
    // Encoded in memory first: a refused image never touches the file.
    save_replacing(tools::wide_to_utf8(file_name), encode_kiv());
    return;
  }
  const std::u16string path = tools::wide_to_utf16(file_name);
  // Held: the save's outcome is that of this display image, whatever the
  // log callback does to the image meanwhile.
  const image_format_t::display_t display = format_->display();
  qel_cimg_save(display.get(), path.c_str());
  if (display != nullptr) image_format_t::check_qel_cimg_error(display.get());
  QEL_LOG(logger(), INFO) << "size: " << size();
}

std::string image_t::encode_kiv() {
  std::ostringstream out(std::ios::binary);
  format::writer_t(&logger()).write(out, *this);
  return out.str();
}

uint32_t image_t::save(const std::wstring& content_type, uint8_t* buffer, uint32_t buffer_size) {
  QEL_LOG(logger(), INFO) << "saving: " << content_type;
  const std::wstring extension = extension_of(content_type);
  if (extension.empty()) no_content_type();
  std::string bytes;
  if (is_kiv_extension(extension)) {
    bytes = encode_kiv();
  } else {
    temp_file_t temp(logger(), extension);
    QEL_LOG(logger(), INFO) << "using temp file: " << temp.path().string();
    const std::u16string path = tools::wide_to_utf16(tools::utf8_to_wide(temp.path().string()));
    const image_format_t::display_t display = format_->display();
    qel_cimg_save(display.get(), path.c_str());
    if (display != nullptr) image_format_t::check_qel_cimg_error(display.get());
    std::ifstream file(temp.path().string(), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    if (!file) {
      BOOST_THROW_EXCEPTION(file_read_error() << tag_message("could not read the encoded image back"));
    }
    bytes = content.str();
  }
  if (bytes.size() > UINT32_MAX) {
    BOOST_THROW_EXCEPTION(invalid_value_error() << tag_message("the encoded image is larger than 4 GiB"));
  }
  const auto n = static_cast<uint32_t>(bytes.size());
  QEL_LOG(logger(), INFO) << "size: " << n << " Bytes";
  if (n <= buffer_size && n > 0) std::copy(bytes.begin(), bytes.end(), buffer);
  return n;
}

image_t* image_t::clone() {
  QEL_LOG(logger(), DEBUG) << "cloning...";
  // Copies by source image, so that a chain that loops back links the copy
  // of the loop's start instead of copying for ever.
  std::map<image_t*, image_t*> copies;
  image_t* first = nullptr;
  image_t* previous = nullptr;
  for (image_t* member = this; member != nullptr; member = member->next()) {
    const auto seen = copies.find(member);
    if (seen != copies.end()) {
      previous->set_next(seen->second);
      break;
    }
    image_t* copy = member->owner_->image_create(member->format_->clone());
    if (copy == nullptr) {
      BOOST_THROW_EXCEPTION(memory_error() << tag_message("could not create an image."));
    }
    copies[member] = copy;
    if (previous != nullptr) previous->set_next(copy);
    if (first == nullptr) first = copy;
    previous = copy;
  }
  return first;
}

image_t* image_t::create_of_same_type(const point_t<int>& size) {
  QEL_LOG(logger(), DEBUG) << "creating image of same type: " << size;
  image_t* image = owner_->image_create(format_->create_of_same_type(size));
  if (image == nullptr) {
    BOOST_THROW_EXCEPTION(memory_error() << tag_message("could not create an image."));
  }
  return image;
}

void image_t::draw(image_t& source, const rectangle_t<int>& area, const point_t<int>& destination) {
  QEL_LOG(logger(), INFO) << "enter";
  format_->draw(*source.format_, area, destination);
  QEL_LOG(logger(), INFO) << "leave";
}

void image_t::set_content(const kiv_colour_t* colours) {
  // The raw image is the image's own pixels: content written only into the
  // display image would vanish at its next rebuild and stay unseen by pixel
  // reads.
  if (image_format::raw_t* raw = raw_format()) {
    raw->set_content(colours);
    return;
  }
  const point_t<int> s = size();
  uint8_t* p = buffer();
  const std::size_t n = static_cast<std::size_t>(s.x) * s.y;
  for (std::size_t i = 0; i < n; ++i) {
    p[i] = colours[i].r;
    p[n + i] = colours[i].g;
    p[2 * n + i] = colours[i].b;
    p[3 * n + i] = colours[i].a;
  }
}

void image_t::show() {
  const image_format_t::display_t display = format_->display();
  qel_cimg_show(display.get());
  if (display != nullptr) image_format_t::check_qel_cimg_error(display.get());
}

}  // namespace qel::kiv::handler
