/*
 * Turns an RgbImage into the bytes of a PNG, JPEG or WebP file, returned in a std::string; a
 * failure the library reports becomes a std::runtime_error. PNG is assembled here: rows are
 * filtered, deflated by zlib and wrapped in chunks. JPEG is split in two, so that the C++ strings
 * and the throw stay outside the function libjpeg may jump back into. WebP goes through a picture
 * and a memory writer, each with its own release call.
 */
#include "pixiv/image_encoders.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <webp/encode.h>
#include <zlib.h>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace velto {

namespace {

// PNG stores integers with the highest byte first: 258 becomes 00 00 01 02.
void putU32(std::string &out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

void putChunk(std::string &out, const char type[4], const std::string &data)
{
    putU32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, because a chunk's CRC covers its type and data but not
    // its length.
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(out.data() + start), out.size() - start);
    putU32(out, static_cast<std::uint32_t>(crc));
}

} // namespace

std::string encodePng(const RgbImage &image)
{
    // Each row gets the "Sub" filter: the generated pictures are mostly smooth, so differences to
    // the left neighbour compress far better than raw values.
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    std::string filtered;
    filtered.resize((stride + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t *row = image.pixels.data() + y * stride;
        char *out = filtered.data() + y * (stride + 1);
        // Every PNG row starts with its filter number, and 1 means "Sub". Pixels (10,20,30) and
        // (12,20,25) give the row 1, 10, 20, 30, 2, 0, 251.
        out[0] = 1;
        // The first pixel has no left neighbour and is stored as it is. Differences wrap modulo
        // 256, as the decoder's addition does: 25 - 30 is stored as 251.
        for (std::size_t i = 0; i < stride; ++i)
            out[1 + i] = static_cast<char>(row[i] - (i >= 3 ? row[i - 3] : 0));
    }

    // A worst-case size on the way in; compress2 replaces it with the real one, to which the
    // string is then cut.
    uLongf compressedSize = compressBound(filtered.size());
    std::string compressed(compressedSize, '\0');
    if (compress2(reinterpret_cast<Bytef *>(compressed.data()), &compressedSize,
                  reinterpret_cast<const Bytef *>(filtered.data()), filtered.size(), Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("PNG compression failed");
    compressed.resize(compressedSize);

    std::string header;
    putU32(header, static_cast<std::uint32_t>(image.width));
    putU32(header, static_cast<std::uint32_t>(image.height));
    // The explicit length is needed: without it the string would end at the first zero byte.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, deflate, adaptive filters, no interlace

    std::string png("\x89PNG\r\n\x1a\n", 8);
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", compressed);
    putChunk(png, "IEND", std::string());
    return png;
}

namespace {

// The manager must stay the first member, since jpegFailed casts a pointer to it back to the whole
// struct.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg's default handler exits the process; ours jumps back to the caller, as libjpeg intends.
[[noreturn]] void jpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors *>(info->err)->jump, 1);
}

// Plain C state only between setjmp and longjmp: nothing here has a destructor to skip.
bool compressJpeg(const RgbImage &image, int quality, unsigned char **buffer, unsigned long *size)
{
    jpeg_compress_struct info{};
    JpegErrors errors{};
    // jpeg_std_error fills in the whole manager, so our error_exit has to be set after it.
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    // Returns 0 when first reached and 1 after jpegFailed. It must come before the first libjpeg
    // call that can fail, or the jump would have no target.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; they also reset the
    // quantisation tables, so the quality comes after.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

std::string encodeJpeg(const RgbImage &image, int quality)
{
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    const bool ok = compressJpeg(image, quality, &buffer, &size);
    std::string out = ok ? std::string(reinterpret_cast<char *>(buffer), size) : std::string();
    std::free(buffer);
    if (!ok)
        throw std::runtime_error("JPEG encoding failed");
    return out;
}

std::string encodeWebp(const RgbImage &image, float quality)
{
    WebPConfig config;
    if (!WebPConfigInit(&config))
        throw std::runtime_error("WebP library version mismatch");
    config.quality = quality;
    config.method = 0; // fastest; first start must stay quick
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        throw std::runtime_error("WebP library version mismatch");
    picture.width = image.width;
    picture.height = image.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // The writer function finds its buffer through custom_ptr, so the two must be set together.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok =
        WebPPictureImportRGB(&picture, image.pixels.data(), image.width * 3) && WebPEncode(&config, &picture);
    // Frees the picture's own planes only; the encoded bytes belong to the writer and are cleared
    // separately.
    WebPPictureFree(&picture);
    if (!ok) {
        WebPMemoryWriterClear(&writer);
        throw std::runtime_error("WebP encoding failed");
    }
    // Copied before the clear below, which frees writer.mem.
    std::string out(reinterpret_cast<char *>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    return out;
}

} // namespace velto
