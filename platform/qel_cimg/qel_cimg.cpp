// qel_cimg: images of four 8-bit planes held in CImg images. Files are read
// and written through CImg's explicit PNG and JPEG functions only, always on a
// FILE* that we opened ourselves: the name-based CImg calls fall back to
// external programs for kinds they do not know, and treat "-" as stdin.
#include "qel_cimg.h"

#include "DeclaredSizes.h"
#include "FileReplacement.h"
#include "RegularFile.h"
#include "UtfText.h"

#include <cstdio>  // jpeglib.h uses size_t and FILE without including them

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <CImg.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using planes_t = cimg_library::CImg<unsigned char>;

// Errors raised inside the library; each API function turns one into the
// image's last error.
struct qel_error : std::runtime_error {
  int32_t code;
  qel_error(int32_t c, const std::string& text) : std::runtime_error(text), code(c) {}
};

struct image_t {
  planes_t pixels;
  // The size an image was made with when it has no pixels (0 x 5, 5 x 0):
  // CImg keeps no size for an empty image.
  int32_t empty_width = 0;
  int32_t empty_height = 0;
  qel_cimg_log_callback_t log = nullptr;
  void* user_data = nullptr;
  int32_t error_code = QEL_CIMG_NO_ERROR;
  std::u16string error_text;
  // Calls under way on the image (the log callback of one may call again),
  // and whether it was deleted from such a callback: the last of them frees
  // it as it ends.
  int calls = 0;
  bool doomed = false;

  void ok() {
    error_code = QEL_CIMG_NO_ERROR;
    error_text.clear();
  }
  void write_log(int32_t level, const std::string& text) const;
};

std::u16string to_utf16(const std::string& text) {
  return utf_text::Utf8ToUtf16(text);
}

// The bytes of a host file's name: its UTF-8, byte for byte; a name that
// cannot be written so (an unpaired surrogate) is refused, as every library
// of the system refuses it (common/UtfText.h).
std::string host_path(const char16_t* path) {
  const std::u16string refusal = utf_text::HostNameRefusal(path);
  if (!refusal.empty()) throw qel_error(QEL_CIMG_INVALID_VALUE, utf_text::Utf16ToUtf8(refusal));
  return utf_text::Utf16ToUtf8(path);
}

void image_t::write_log(int32_t level, const std::string& text) const {
  if (log == nullptr) return;
  const std::u16string wide = to_utf16(text);
  log(user_data, level, wide.c_str());
}

bool size_allowed(int64_t width, int64_t height) {
  return width >= 0 && height >= 0 && width <= QEL_CIMG_MAX_SIDE && height <= QEL_CIMG_MAX_SIDE &&
         width * height <= static_cast<int64_t>(QEL_CIMG_MAX_PIXELS);
}

void check_size(int64_t width, int64_t height, const std::string& what) {
  if (!size_allowed(width, height)) {
    throw qel_error(QEL_CIMG_INVALID_VALUE,
                    "invalid image size " + std::to_string(width) + " x " + std::to_string(height) + what);
  }
}

// The text of a load whose file ends before its picture does.
constexpr const char* kEndOfFile = "unexpected end of file";

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Only a regular file is read. The name is opened without waiting (a FIFO
// would wait for a writer) and what it names is looked at before a byte is
// read: a folder, a FIFO or a device is refused at once.
file_ptr open_for_reading(const std::string& path) {
  const regular_file::TOpened opened = regular_file::Open(path.c_str(), O_RDONLY);
  if (opened.fd < 0) {
    if (opened.error == EISDIR) {
      throw qel_error(QEL_CIMG_IO_ERROR, "could not open file: " + path + ": it is a directory, not a regular file");
    }
    if (opened.refusedKind != 0) {
      throw qel_error(QEL_CIMG_IO_ERROR, "could not open file: " + path + ": it is " +
                                             file_replacement::NodeKind(opened.refusedKind) + ", not a regular file");
    }
    throw qel_error(QEL_CIMG_IO_ERROR, "could not open file: " + path);
  }
  file_ptr f(::fdopen(opened.fd, "rb"));
  if (!f) {
    ::close(opened.fd);
    throw qel_error(QEL_CIMG_IO_ERROR, "could not open file: " + path);
  }
  return f;
}

struct png_failure_t {
  std::jmp_buf jump;
  std::string message;
  const image_t* image;  // its log receives libpng's warnings
  const std::string* path;
};

extern "C" void png_failure(png_structp png, png_const_charp message) {
  auto* failure = static_cast<png_failure_t*>(png_get_error_ptr(png));
  try {
    failure->message = message;
  } catch (...) {
  }
  std::longjmp(failure->jump, 1);
}

// libpng's warnings go to the image's log, never to the host's standard error.
extern "C" void png_warning_to_log(png_structp png, png_const_charp message) {
  auto* failure = static_cast<png_failure_t*>(png_get_error_ptr(png));
  try {
    failure->image->write_log(2, "PNG warning in " + *failure->path + ": " + message);
  } catch (...) {
    // A log line that cannot be made is lost; reading goes on.
  }
}

struct png_layout_t {
  png_uint_32 width = 0, height = 0;
  std::size_t byte_depth = 1;
  bool is_alpha = false;
  bool out_of_memory = false;  // the rows could not be allocated
  uint64_t file_bytes = 0;     // the size of the file, 0 when unknown
  bool too_short = false;      // the file can not hold the rows it declares
};

// Deflate makes at most 1032 bytes of one coded byte; the rest allows for
// the zlib frame and the rows of an interlaced picture's passes.
bool rows_fit(uint64_t declared, uint64_t file_bytes) {
  constexpr uint64_t max_deflate_ratio = 1032, slack = 64 * 1024;
  return file_bytes == 0 || declared <= max_deflate_ratio * file_bytes + slack;
}

// Where libpng reads a file from: a chunk that the rest of a file of known
// size cannot hold ends the load at its header when libpng would take its
// memory first (declared_sizes).
struct png_file_t {
  std::FILE* file;
  uint64_t bytes;           // the size of the file, 0 when unknown
  bool ends_early = false;  // a chunk runs past the end of the file
};

extern "C" void read_from_png_file(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<png_file_t*>(png_get_io_ptr(png));
  if (std::fread(out, 1, count, source->file) != count) png_error(png, "Read Error");
  const uint64_t needed = declared_sizes::OversizedChunkBytes(png, out, count);
  if (needed == 0 || source->bytes == 0) return;
  const long at = std::ftell(source->file);
  if (at >= 0 && needed > source->bytes - static_cast<uint64_t>(at)) {
    source->ends_early = true;
    png_error(png, "Read Error");
  }
}

// Pixel rows as libpng writes them: every byte is written by png_read_image,
// so the buffer is not cleared first.
using png_pixels_t = std::unique_ptr<png_byte[]>;

// The part of decode_png after its setjmp, in a frame of its own: libpng's
// errors longjmp out of it. The buffers belong to the caller. Every picture
// comes out as four channels (R, G, B, then alpha or a filler of all ones).
void read_png(png_structp png, png_infop info, png_pixels_t& pixels, std::vector<png_bytep>& rows,
              png_layout_t& layout) {
  int bit_depth = 0, color_type = 0;
  png_read_info(png, info);
  png_get_IHDR(png, info, &layout.width, &layout.height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
  if (!size_allowed(layout.width, layout.height)) return;  // the caller reports the size
  // A small file that declares a huge picture is refused before the rows
  // take its memory.
  if (!rows_fit(uint64_t{layout.height} * (png_get_rowbytes(png, info) + 1), layout.file_bytes)) {
    layout.too_short = true;
    return;
  }
  png_set_interlace_handling(png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
    color_type = PNG_COLOR_TYPE_RGB;
    bit_depth = 8;
  }
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
    bit_depth = 8;
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
    color_type |= PNG_COLOR_MASK_ALPHA;
  }
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
    color_type |= PNG_COLOR_MASK_COLOR;
  }
  if (color_type == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0xffff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  if (bit_depth != 8 && bit_depth != 16) png_error(png, "unsupported bit depth");
  layout.is_alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0;
  layout.byte_depth = static_cast<std::size_t>(bit_depth) / 8;
  const std::size_t row_bytes = layout.byte_depth * 4 * layout.width;
  if (png_get_rowbytes(png, info) > row_bytes) png_error(png, "unexpected row size");
  bool allocated = true;
  try {
    pixels.reset(new png_byte[row_bytes * layout.height]);
    rows.resize(layout.height);
  } catch (...) {
    allocated = false;
  }
  if (!allocated) {
    layout.out_of_memory = true;
    return;
  }
  for (png_uint_32 y = 0; y < layout.height; ++y) rows[y] = pixels.get() + row_bytes * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
}

// Reads a PNG in one pass the way CImg's reader does (palette and grey
// expanded, the transparent colour as alpha, 16-bit values scaled to 8 bits
// with rounding) into four planes R, G, B, A; a picture without alpha gets
// 255. libpng's warnings go to the image's log: CImg's reader leaves them on
// standard error. A fault anywhere in the file fails the whole load.
planes_t decode_png(std::FILE* file, const std::string& path, const image_t& image) {
  png_failure_t failure;
  failure.image = &image;
  failure.path = &path;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, png_failure, png_warning_to_log);
  if (png == nullptr) throw qel_error(QEL_CIMG_OUT_OF_MEMORY, "out of memory");
  png_infop info = png_create_info_struct(png);
  png_pixels_t pixels;
  std::vector<png_bytep> rows;
  png_layout_t layout;
  struct stat status {};
  if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode))
    layout.file_bytes = static_cast<uint64_t>(status.st_size);
  png_file_t source{file, layout.file_bytes};
  if (info == nullptr || setjmp(failure.jump) != 0) {
    png_destroy_read_struct(&png, info == nullptr ? nullptr : &info, nullptr);
    // libpng says "Read Error" when the file ends early.
    throw qel_error(QEL_CIMG_IO_ERROR,
                    std::feof(file) != 0 || source.ends_early ? std::string(kEndOfFile) : failure.message);
  }
  png_set_read_fn(png, &source, read_from_png_file);
  read_png(png, info, pixels, rows, layout);
  png_destroy_read_struct(&png, &info, nullptr);
  check_size(layout.width, layout.height, "");
  if (layout.too_short) {
    throw qel_error(QEL_CIMG_INVALID_VALUE, "a file of " + std::to_string(layout.file_bytes) +
                                                " bytes can not hold the " + std::to_string(layout.width) + " x " +
                                                std::to_string(layout.height) + " pixels it declares");
  }
  if (layout.out_of_memory) throw std::bad_alloc();

  // Grey pictures arrive with three equal channels (gray_to_rgb).
  planes_t out(layout.width, layout.height, 1, 4);
  const std::size_t n = static_cast<std::size_t>(layout.width) * layout.height;
  unsigned char* const r = out.data();
  unsigned char* const g = r + n;
  unsigned char* const b = g + n;
  unsigned char* const a = b + n;
  const png_byte* in = pixels.get();
  if (layout.byte_depth == 1) {
    for (std::size_t i = 0; i < n; ++i, in += 4) {
      r[i] = in[0];
      g[i] = in[1];
      b[i] = in[2];
      a[i] = in[3];  // the filler is 0xff without alpha
    }
  } else {
    const auto scaled = [](const png_byte* v) -> unsigned char {
      const unsigned int value = static_cast<unsigned int>(v[0]) << 8 | v[1];
      return static_cast<unsigned char>((value * 255u + 32767u) / 65535u);
    };
    for (std::size_t i = 0; i < n; ++i, in += 8) {
      r[i] = scaled(in);
      g[i] = scaled(in + 2);
      b[i] = scaled(in + 4);
      a[i] = layout.is_alpha ? scaled(in + 6) : 255;
    }
  }
  return out;
}

struct jpeg_error_t {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  const image_t* image;  // its log receives the decoder's warnings
  const std::string* path;
};

extern "C" void jpeg_error_exit(j_common_ptr info) {
  auto* err = reinterpret_cast<jpeg_error_t*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

// libjpeg's warnings (level -1) go to the image's log, never to the host's
// standard error. Data that ends early is no warning here: libjpeg would
// fill the rest of the picture grey and carry on. The file may end early
// ("Premature end of JPEG file"), or a scan's data may end at a marker
// before its blocks do ("premature end of data segment"); libjpeg says the
// latter only when it needs bits that are not there, never for whole data.
extern "C" void jpeg_warning(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  auto* err = reinterpret_cast<jpeg_error_t*>(info->err);
  (*info->err->format_message)(info, err->message);
  if (info->err->msg_code == JWRN_JPEG_EOF) {
    std::strcpy(err->message, kEndOfFile);
    std::longjmp(err->jump, 1);
  }
  if (info->err->msg_code == JWRN_HIT_MARKER) std::longjmp(err->jump, 1);
  try {
    err->image->write_log(2, "JPEG warning in " + *err->path + ": " + err->message);
  } catch (...) {
    // A log line that cannot be made is lost; decoding goes on.
  }
  err->message[0] = 0;
}

// Decodes the whole file with libjpeg: CImg's JPEG reader leaks libjpeg's
// state on a fatal error, prints libjpeg's warnings on standard error and
// hands files of unusual colour spaces to external programs. The pixels are
// those CImg's reader gives (libjpeg's default decoding). No C++ object with
// a destructor is made between setjmp and longjmp here.
cimg_library::CImg<unsigned short> decode_jpeg(std::FILE* file, const std::string& path, const image_t& image) {
  jpeg_decompress_struct info;
  jpeg_error_t err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.emit_message = jpeg_warning;
  err.message[0] = 0;
  err.image = &image;
  err.path = &path;
  uint64_t file_bytes = 0;  // 0 when unknown
  struct stat status {};
  if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) file_bytes = static_cast<uint64_t>(status.st_size);
  // volatile: set after setjmp and read after a longjmp.
  unsigned char* volatile data = nullptr;
  int failure = 0;  // 1 fatal, 2 size, 3 colour space, 4 memory, 5 too short
  if (setjmp(err.jump) != 0) {
    failure = 1;
  } else {
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    if (!size_allowed(info.image_width, info.image_height)) {
      failure = 2;
    } else if (info.num_components != 1 && info.num_components != 3) {
      failure = 3;
    } else if (!declared_sizes::BlocksFit(info, file_bytes)) {
      // A small file that declares a huge picture is refused before the
      // decoder's coefficients and the rows take its memory.
      failure = 5;
    } else {
      jpeg_start_decompress(&info);
      const std::size_t row_bytes = static_cast<std::size_t>(info.output_width) * info.output_components;
      data = static_cast<unsigned char*>(std::malloc(row_bytes * info.output_height + 1));
      if (data == nullptr) {
        failure = 4;
      } else {
        while (info.output_scanline < info.output_height) {
          JSAMPROW rows[1] = {data + row_bytes * info.output_scanline};
          if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        }
        if (info.output_scanline < info.output_height) {
          failure = 1;
          std::strcpy(err.message, kEndOfFile);
        } else {
          jpeg_finish_decompress(&info);
        }
      }
    }
  }
  const int width = static_cast<int>(info.image_width), height = static_cast<int>(info.image_height);
  const int channels = info.output_components;
  jpeg_destroy_decompress(&info);
  unsigned char* const pixels = data;
  struct data_free_t {
    unsigned char* data;
    ~data_free_t() { std::free(data); }
  } data_free{pixels};
  switch (failure) {
    case 1:
      throw qel_error(QEL_CIMG_IO_ERROR, err.message);
    case 2:
      throw qel_error(QEL_CIMG_INVALID_VALUE,
                      "invalid image size " + std::to_string(width) + " x " + std::to_string(height));
    case 3:
      throw qel_error(QEL_CIMG_NOT_SUPPORTED, "unsupported JPEG colour space");
    case 4:
      throw qel_error(QEL_CIMG_OUT_OF_MEMORY, "out of memory");
    case 5:
      throw qel_error(QEL_CIMG_INVALID_VALUE, "a file of " + std::to_string(file_bytes) + " bytes can not hold the " +
                                                  std::to_string(width) + " x " + std::to_string(height) +
                                                  " pixels it declares");
    default:
      break;
  }
  cimg_library::CImg<unsigned short> picture(width, height, 1, channels);
  const std::size_t n = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) picture.data()[c * n + i] = pixels[i * channels + c];
  return picture;
}

// A decoded JPEG (one or three 8-bit channels) becomes four planes R, G, B, A.
planes_t to_rgba(const cimg_library::CImg<unsigned short>& picture) {
  const int w = picture.width(), h = picture.height(), channels = picture.spectrum();
  planes_t out(w, h, 1, 4);  // every plane is written below
  const std::size_t n = static_cast<std::size_t>(w) * h;
  auto plane = [&](int c) { return picture.data() + static_cast<std::size_t>(c) * n; };
  const unsigned short* r = plane(0);
  const unsigned short* g = channels >= 3 ? plane(1) : r;
  const unsigned short* b = channels >= 3 ? plane(2) : r;
  const unsigned short* a = channels == 2 ? plane(1) : channels == 4 ? plane(3) : nullptr;
  unsigned char* o = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    o[i] = static_cast<unsigned char>(r[i]);
    o[n + i] = static_cast<unsigned char>(g[i]);
    o[2 * n + i] = static_cast<unsigned char>(b[i]);
    if (a != nullptr) o[3 * n + i] = static_cast<unsigned char>(a[i]);
  }
  if (a == nullptr) std::memset(o + 3 * n, 255, n);
  return out;
}

void load(image_t& image, const std::string& path) {
  file_ptr file = open_for_reading(path);
  unsigned char magic[8] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, file.get());
  std::rewind(file.get());
  const bool png = got == 8 && png_sig_cmp(magic, 0, 8) == 0;
  const bool jpeg = got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
  planes_t planes;
  try {
    if (png) {
      planes = decode_png(file.get(), path, image);
    } else if (jpeg) {
      const cimg_library::CImg<unsigned short> picture = decode_jpeg(file.get(), path, image);
      if (picture.depth() != 1 || picture.spectrum() < 1 || picture.spectrum() > 4) {
        throw qel_error(QEL_CIMG_NOT_SUPPORTED, "unsupported picture layout");
      }
      planes = to_rgba(picture);
    } else {
      throw qel_error(QEL_CIMG_NOT_SUPPORTED, "not a PNG or JPEG file");
    }
  } catch (const cimg_library::CImgException& e) {
    // CImg reports pixels it cannot allocate with an exception of its own.
    const bool memory = std::strstr(e.what(), "allocate") != nullptr;
    throw qel_error(memory ? QEL_CIMG_OUT_OF_MEMORY : QEL_CIMG_IO_ERROR, e.what());
  }
  image.pixels.swap(planes);
  image.empty_width = image.empty_height = 0;
}

bool has_png_extension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png";
}

// Writes into a new file beside the target and renames it into place once it
// is on the disk, so a failed save leaves an existing file as it was
// (common/FileReplacement.h: a link's file is written, a node or a folder
// that lets no file be made is refused).
void save(const image_t& image, const std::string& path) {
  if (!has_png_extension(path)) {
    throw qel_error(QEL_CIMG_NOT_SUPPORTED, "can only save PNG files (.png): " + path);
  }
  if (image.pixels.is_empty()) {
    throw qel_error(QEL_CIMG_INVALID_VALUE, "cannot save an empty image: " + path);
  }
  file_replacement::TReplacement replacement(path);
  if (!replacement.Made()) {
    throw qel_error(QEL_CIMG_IO_ERROR, "could not write " + path + ": " + replacement.Refusal());
  }
  // libpng writes through a stream on a copy of the descriptor; the
  // replacement keeps its own for the flush to the disk and the rename.
  const int copy = ::dup(replacement.Handle());
  file_ptr file(copy >= 0 ? ::fdopen(copy, "wb") : nullptr);
  if (!file) {
    if (copy >= 0) ::close(copy);
    throw qel_error(QEL_CIMG_IO_ERROR, "could not open file: " + replacement.Path());
  }
  try {
    image.pixels.save_png(file.get(), 1);
  } catch (const cimg_library::CImgException& e) {
    throw qel_error(QEL_CIMG_IO_ERROR, "could not write " + path + ": " + e.what());
  }
  const bool written = std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
  if (std::fclose(file.release()) != 0 || !written) {
    throw qel_error(QEL_CIMG_IO_ERROR, "could not write " + path);
  }
  const std::string failure = replacement.Commit();
  if (!failure.empty()) throw qel_error(QEL_CIMG_IO_ERROR, "could not write " + path + ": " + failure);
}

// Runs one API call on an image and answers its outcome: 0, or the code of
// its failure, which is logged at ERROR. The outcome becomes the image's last
// error once the call has logged all it logs, so that calls that the log
// callback makes on the image meanwhile do not replace it; an image deleted
// from that callback is freed here, when the call ends.
template <class F>
int32_t guarded(image_t& image, F&& work) {
  ++image.calls;
  int32_t code = QEL_CIMG_NO_ERROR;
  std::string text;
  // Copies the cause while its exception is alive; a text that cannot be
  // made leaves the code alone.
  const auto failed = [&](int32_t failure, const char* cause) {
    code = failure;
    try {
      text = cause;
    } catch (...) {
    }
  };
  try {
    work();
  } catch (const qel_error& e) {
    failed(e.code, e.what());
  } catch (const std::bad_alloc&) {
    failed(QEL_CIMG_OUT_OF_MEMORY, "out of memory");
  } catch (const cimg_library::CImgException& e) {
    failed(QEL_CIMG_IO_ERROR, e.what());
  } catch (const std::exception& e) {
    failed(QEL_CIMG_IO_ERROR, e.what());
  } catch (...) {
    failed(QEL_CIMG_IO_ERROR, "unknown failure");
  }
  if (code != QEL_CIMG_NO_ERROR) {
    try {
      image.write_log(3, text);
    } catch (...) {
      // A line that cannot be made is lost; the error is kept all the same.
    }
  }
  image.error_code = code;
  try {
    image.error_text = to_utf16(text);
  } catch (...) {
    image.error_text.clear();
  }
  if (--image.calls == 0 && image.doomed) delete &image;
  return code;
}

image_t* as_image(qel_cimg_image_t handle) {
  return static_cast<image_t*>(handle);
}

const char16_t image_null_text[] = u"image is NULL";

}  // namespace

extern "C" {

qel_cimg_image_t qel_cimg_create(int32_t width, int32_t height, qel_cimg_log_callback_t log, void* user_data,
                                 int32_t reserved) {
  image_t* image = new (std::nothrow) image_t;
  if (image == nullptr) return nullptr;
  image->log = log;
  image->user_data = user_data;
  guarded(*image, [&] {
    if (reserved != 0) throw qel_error(QEL_CIMG_INVALID_VALUE, "reserved argument must be 0");
    check_size(width, height, "");
    if (width > 0 && height > 0) {
      image->pixels.assign(width, height, 1, 4, 0);
    } else {
      image->empty_width = width;
      image->empty_height = height;
    }
  });
  return image;
}

void qel_cimg_delete(qel_cimg_image_t handle) {
  image_t* image = as_image(handle);
  if (image == nullptr) return;
  // From the log callback of a call on the image: that call frees it.
  if (image->calls > 0) {
    image->doomed = true;
    return;
  }
  delete image;
}

uint8_t* qel_cimg_buffer(qel_cimg_image_t handle) {
  image_t* image = as_image(handle);
  if (image == nullptr) return nullptr;
  image->ok();
  return image->pixels.data();
}

qel_cimg_size_t qel_cimg_size(qel_cimg_image_t handle) {
  image_t* image = as_image(handle);
  if (image == nullptr) return {0, 0};
  image->ok();
  if (image->pixels.is_empty()) return {image->empty_width, image->empty_height};
  return {image->pixels.width(), image->pixels.height()};
}

void qel_cimg_draw(qel_cimg_image_t destination, qel_cimg_image_t source, int32_t source_x, int32_t source_y,
                   int32_t width, int32_t height, int32_t destination_x, int32_t destination_y) {
  image_t* dst = as_image(destination);
  if (dst == nullptr) return;
  guarded(*dst, [&] {
    const image_t* src = as_image(source);
    if (src == nullptr) throw qel_error(QEL_CIMG_IMAGE_NULL, "source image is NULL");
    if (width <= 0 || height <= 0) return;
    // 64-bit arithmetic: positions near the int32 limits must not wrap.
    int64_t sx = source_x, sy = source_y, dx = destination_x, dy = destination_y;
    int64_t w = width, h = height;
    auto clip = [](int64_t& a, int64_t& b, int64_t& len, int64_t limit) {
      if (a < 0) {
        b -= a;
        len += a;
        a = 0;
      }
      len = std::min(len, limit - a);
    };
    clip(sx, dx, w, src->pixels.width());
    clip(sy, dy, h, src->pixels.height());
    clip(dx, sx, w, dst->pixels.width());
    clip(dy, sy, h, dst->pixels.height());
    if (w <= 0 || h <= 0) return;
    // A copy of the source rows first keeps drawing onto itself correct for
    // overlapping areas.
    planes_t copy;
    const planes_t* from = &src->pixels;
    if (src == dst) {
      copy = src->pixels.get_crop(sx, sy, sx + w - 1, sy + h - 1);
      from = &copy;
      sx = 0;
      sy = 0;
    }
    for (int c = 0; c < 4; ++c) {
      for (int64_t y = 0; y < h; ++y) {
        const unsigned char* s = from->data(sx, sy + y, 0, c);
        unsigned char* d = dst->pixels.data(dx, dy + y, 0, c);
        std::memcpy(d, s, static_cast<std::size_t>(w));
      }
    }
  });
}

int32_t qel_cimg_load(qel_cimg_image_t handle, const char16_t* path) {
  image_t* image = as_image(handle);
  if (image == nullptr) return QEL_CIMG_IMAGE_NULL;
  return guarded(*image, [&] {
    if (path == nullptr) throw qel_error(QEL_CIMG_INVALID_VALUE, "path is NULL");
    load(*image, host_path(path));
  });
}

int32_t qel_cimg_save(qel_cimg_image_t handle, const char16_t* path) {
  image_t* image = as_image(handle);
  if (image == nullptr) return QEL_CIMG_IMAGE_NULL;
  return guarded(*image, [&] {
    if (path == nullptr) throw qel_error(QEL_CIMG_INVALID_VALUE, "path is NULL");
    save(*image, host_path(path));
  });
}

int32_t qel_cimg_show(qel_cimg_image_t handle) {
  image_t* image = as_image(handle);
  if (image == nullptr) return QEL_CIMG_IMAGE_NULL;
  return guarded(*image, [&] {
    image->write_log(1, "no display: image of " + std::to_string(image->pixels.width()) + " x " +
                            std::to_string(image->pixels.height()) + " not shown");
  });
}

int32_t qel_cimg_last_error_code_get(qel_cimg_image_t handle) {
  const image_t* image = as_image(handle);
  return image == nullptr ? QEL_CIMG_IMAGE_NULL : image->error_code;
}

const char16_t* qel_cimg_last_error_text_get(qel_cimg_image_t handle) {
  const image_t* image = as_image(handle);
  return image == nullptr ? image_null_text : image->error_text.c_str();
}

}  // extern "C"
