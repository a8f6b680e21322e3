/*
 * Decodes PNG bytes through libpng's simplified API; the file variant reads the whole file into
 * memory and passes it on.
 */
#include "tests/telemetry/png_decode.h"

#include <png.h>

#include <fstream>
#include <iterator>

std::optional<DecodedPng> decodePng(const std::vector<uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    DecodedPng out;
    out.width = image.width;
    out.height = image.height;
    out.rgb8 = image.format == PNG_FORMAT_RGB;
    // The stored format has to be noted before this overwrite, which asks libpng to convert to
    // 8-bit RGB and which the buffer size below depends on.
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<DecodedPng> decodePngFile(const std::string& path) {
    return decodePng(readFileBytes(path));
}
