#pragma once
// What a PNG, JPEG or BMP file can hold of what its headers declare, checked
// before a decoder takes memory for it. Shared by every library that reads
// these files, so that they all refuse the same files; compiled into each of
// them (see UtfText.h).

#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h uses size_t and FILE without including them

#include <jpeglib.h>
#include <png.h>

namespace declared_sizes {

// libpng takes the memory of a chunk's data as its header declares it, up
// to 2 GB, before it reads the data, and past its own chunk limit
// (png_get_chunk_malloc_max) it only warns. Called from a read function
// after libpng read `count` bytes into `read`: when they are a chunk header
// (io state PNG_IO_CHUNK_HDR) that passes that limit, the bytes the file
// must still hold for the chunk (its data and CRC); 0 otherwise. A chunk
// that the rest of the file cannot hold is then refused at its header, with
// the error that reading its data would give.
inline std::uint64_t OversizedChunkBytes(png_structp png, png_const_bytep read, std::size_t count)
{
    if (count != 8 || (png_get_io_state(png) & PNG_IO_MASK_LOC) != PNG_IO_CHUNK_HDR) return 0;
    const std::uint64_t length = png_get_uint_32(read);
    return length > png_get_chunk_malloc_max(png) ? length + 4 : 0;
}

// Whether `fileBytes` bytes (0: not known) can hold the entropy-coded blocks
// of the frame that jpeg_read_header found. A Huffman code is at least one
// bit long, and every block of every component takes at least one: its DC
// code (a sequential scan adds an AC code; a progressive file codes the DC
// of every block in its first scans, before any run of empty AC bands). The
// bound is thus one bit per block, padding blocks left out, against the
// whole file. Arithmetic coding can code a plain picture in far less than a
// bit per block: such a file is held to the size bound of its picture
// alone.
inline bool BlocksFit(const jpeg_decompress_struct& info, std::uint64_t fileBytes)
{
    if (fileBytes == 0 || info.arith_code) return true;
    std::uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    return blocks <= 8 * fileBytes;
}

// Whether `pixelBytes` bytes (what a bitmap holds from its pixel data's
// offset on) can hold the rows of an uncompressed bitmap of width x height
// pixels of `bitCount` bits: `height` rows, each padded to 4 bytes. A
// run-length compressed bitmap (RLE8, RLE4) may end early by its format's
// rule, leaving the rest as background, and is not held to this.
inline bool BmpRowsFit(std::uint64_t width, std::uint64_t height, unsigned bitCount, std::uint64_t pixelBytes)
{
    const std::uint64_t stride = (width * bitCount + 31) / 32 * 4;
    return stride == 0 || height <= pixelBytes / stride;
}

} // namespace declared_sizes
