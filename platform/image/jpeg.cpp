// DecodeJpeg and EncodeJpeg over jpeglib.h: memory source and destination,
// the jump-back error manager, and a cap on the number of scans.
#include "platform/image/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

static_assert(JPEG_LIB_VERSION == 62, "the picture code is written against libjpeg's API version 62");
#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo's RGBA colour spaces are needed"
#endif

namespace cvd::image {

namespace {

// A progressive file can hold any number of tiny scans, each of which makes
// libjpeg walk the whole coefficient buffer again; real files have a dozen.
constexpr int kMostScans = 1000;

struct TJpegErrors {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  bool CutOff = false;
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<TJpegErrors*>(cinfo->err);
  std::longjmp(errors->Jump, 1);
}

// Warnings: recoverable damage is shown as libjpeg repairs it, except data
// that ends early, which leaves part of the picture grey.
void NoteWarning(j_common_ptr cinfo, int level) {
  auto* errors = reinterpret_cast<TJpegErrors*>(cinfo->err);
  if (level < 0 && errors->Manager.msg_code == JWRN_JPEG_EOF) errors->CutOff = true;
}

void CountScans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMostScans) JumpBack(cinfo);
  }
}

// The setjmp frame: only C objects live here, so the jump skips no
// destructor. Raster's storage belongs to the caller.
TImageStatus DecodeInto(const uint8_t* data, size_t size, TRaster& raster, const TRasterLimits& limits) {
  jpeg_decompress_struct cinfo;
  TJpegErrors errors;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_std_error(&errors.Manager);
  errors.Manager.error_exit = JumpBack;
  errors.Manager.emit_message = NoteWarning;
  errors.CutOff = false;
  if (setjmp(errors.Jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return TImageStatus::Damaged;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = CountScans;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    return TImageStatus::Unsupported;
  }
  if (!RasterFits(cinfo.image_width, cinfo.image_height, limits)) {
    jpeg_destroy_decompress(&cinfo);
    return TImageStatus::TooLarge;
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  raster.Allocate(static_cast<int32_t>(cinfo.output_width), static_cast<int32_t>(cinfo.output_height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = raster.Row(static_cast<int32_t>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  if (errors.CutOff) {
    jpeg_destroy_decompress(&cinfo);
    return TImageStatus::Damaged;
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return TImageStatus::Ok;
}

bool EncodeInto(const TRaster& raster, int quality, unsigned char** out, unsigned long* outSize) {
  jpeg_compress_struct cinfo;
  TJpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.Manager);
  errors.Manager.error_exit = JumpBack;
  errors.Manager.emit_message = NoteWarning;
  if (setjmp(errors.Jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = static_cast<JDIMENSION>(raster.Width);
  cinfo.image_height = static_cast<JDIMENSION>(raster.Height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(raster.Row(static_cast<int32_t>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

TImageStatus DecodeJpeg(std::span<const uint8_t> bytes, TRaster& raster, const TRasterLimits& limits) {
  raster.Clear();
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return TImageStatus::Damaged;
  const TImageStatus status = DecodeInto(bytes.data(), bytes.size(), raster, limits);
  if (status != TImageStatus::Ok) raster.Clear();
  return status;
}

bool EncodeJpeg(const TRaster& raster, int quality, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (raster.Empty()) return false;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const bool ok = EncodeInto(raster, quality, &out, &outSize);
  if (ok) bytes.assign(out, out + outSize);
  std::free(out);
  return ok;
}

}  // namespace cvd::image
