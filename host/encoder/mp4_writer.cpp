/*
 * Muxes encoder packets into an MP4 that lives in a growable byte vector instead of a file. Custom
 * AVIO callbacks read, write and seek through a Cursor over that vector. The muxer's own writer
 * and every reader it opens for the fast-start pass each get a separate Cursor over the same
 * bytes, so what was written can be read back. Calls must go in this order: add_track once per
 * track, then start, then write for each packet, then finish, which writes the trailer, frees the
 * muxer and moves the bytes out.
 */
#include "host/encoder/mp4_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace storyreel::encoder {

// The buffer starts zeroed, so it already holds an empty, terminated string before av_strerror
// fills it.
std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct Mp4Writer::MemoryFile {
  std::vector<std::uint8_t> bytes;
};

namespace {

// Each AVIO context gets a 64 KiB buffer. Writes collect here and reach write_bytes only when the
// buffer flushes.
constexpr int kIoBufferSize = 1 << 16;

// One position in the shared memory file; the muxer's writer and each reader
// it opens get their own.
struct Cursor {
  Mp4Writer::MemoryFile* file;
  std::int64_t position = 0;
};

// At or past the end this answers AVERROR_EOF. Otherwise it copies at most the bytes that are
// left: with 10 bytes left and size 65536, it copies 10 and advances the cursor by 10.
int read_bytes(void* opaque, std::uint8_t* buffer, int size) {
  auto* cursor = static_cast<Cursor*>(opaque);
  auto& bytes = cursor->file->bytes;
  if (cursor->position >= static_cast<std::int64_t>(bytes.size())) return AVERROR_EOF;
  int count = static_cast<int>(
      std::min<std::int64_t>(size, static_cast<std::int64_t>(bytes.size()) - cursor->position));
  std::memcpy(buffer, bytes.data() + cursor->position, count);
  cursor->position += count;
  return count;
}

// A write that runs past the end grows the vector first, and resize fills any gap with zeros. A
// write after a seek back overwrites the bytes already there.
int write_bytes(void* opaque, std::uint8_t* buffer, int size) {
  auto* cursor = static_cast<Cursor*>(opaque);
  auto& bytes = cursor->file->bytes;
  std::size_t end = static_cast<std::size_t>(cursor->position) + size;
  if (end > bytes.size()) bytes.resize(end);
  std::memcpy(bytes.data() + cursor->position, buffer, size);
  cursor->position += size;
  return size;
}

// AVSEEK_FORCE is masked off so that the plain whence value picks the case. AVSEEK_SIZE reports
// the length without moving. Only a negative target is refused; a position past the end is
// allowed, and the next write fills the gap. Example: on a 100-byte file, SEEK_END with offset -8
// moves the cursor to 92.
std::int64_t seek_bytes(void* opaque, std::int64_t offset, int whence) {
  auto* cursor = static_cast<Cursor*>(opaque);
  auto size = static_cast<std::int64_t>(cursor->file->bytes.size());
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += cursor->position; break;
    case SEEK_END: offset += size; break;
    default: return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  cursor->position = offset;
  return offset;
}

// The Cursor is owned through the context's opaque pointer and is freed by close_cursor, or right
// here if the context can't be made. Every context can read; only a writable one gets write_bytes.
AVIOContext* open_cursor(Mp4Writer::MemoryFile* file, bool writable) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (!buffer) return nullptr;
  auto* cursor = new Cursor{file};
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferSize, writable ? 1 : 0, cursor, read_bytes,
                                       writable ? write_bytes : nullptr, seek_bytes);
  if (!io) {
    av_free(buffer);
    delete cursor;
  }
  return io;
}

// The flush must come before the Cursor is deleted, because buffered bytes still pass through
// write_bytes, which uses it. The buffer is freed here because avio_context_free doesn't free it.
// The pointer is taken by reference, so the caller's pointer ends up null.
void close_cursor(AVIOContext*& io) {
  if (!io) return;
  if (io->write_flag) avio_flush(io);
  delete static_cast<Cursor*>(io->opaque);
  av_freep(&io->buffer);
  avio_context_free(&io);
}

// The muxer opens "files" only to read back its own output (fast start).
int open_same_file(AVFormatContext* format, AVIOContext** io, const char*, int flags, AVDictionary**) {
  // add_track set format->opaque to the writer's MemoryFile, so every stream the muxer opens reads
  // the same bytes.
  auto* file = static_cast<Mp4Writer::MemoryFile*>(format->opaque);
  // Whatever the writer still buffers must be in the file before it is re-read.
  avio_flush(format->pb);
  *io = open_cursor(file, (flags & AVIO_FLAG_WRITE) != 0);
  return *io ? 0 : AVERROR(ENOMEM);
}

int close_same_file(AVFormatContext*, AVIOContext* io) {
  close_cursor(io);
  return 0;
}

}  // namespace

// The MemoryFile exists from construction on, so its address can be handed to the muxer and the
// cursors before any track is added.
Mp4Writer::Mp4Writer() : file_(std::make_unique<MemoryFile>()) {}

// This applies only when finish never ran; finish frees the muxer and sets format_ to null.
Mp4Writer::~Mp4Writer() {
  if (format_) {
    close_cursor(format_->pb);
    avformat_free_context(format_);
  }
}

// The first track creates the muxer and sends its writer and every file it opens to the memory
// file. The stream takes the codec's time base here, but the muxer may choose another one when the
// header is written, so write rescales each packet.
Result<int> Mp4Writer::add_track(const AVCodecContext& codec) {
  if (!format_) {
    int code = avformat_alloc_output_context2(&format_, nullptr, "mp4", nullptr);
    if (code < 0 || !format_) return fail("Couldn’t create the MP4 muxer: " + av_error_text(code));
    format_->opaque = file_.get();
    format_->io_open = open_same_file;
    format_->io_close2 = close_same_file;
    format_->pb = open_cursor(file_.get(), true);
    if (!format_->pb) return fail("Out of memory for the MP4 muxer");
  }
  AVStream* stream = avformat_new_stream(format_, nullptr);
  if (!stream) return fail("Couldn’t add a track to the MP4 muxer");
  int code = avcodec_parameters_from_context(stream->codecpar, &codec);
  if (code < 0) return fail("Couldn’t set up an MP4 track: " + av_error_text(code));
  stream->time_base = codec.time_base;
  if (codec.codec_type == AVMEDIA_TYPE_VIDEO) stream->avg_frame_rate = codec.framerate;
  return stream->index;
}

// At least one add_track must have succeeded first, or format_ is still null. "faststart" moves
// the movie header ahead of the media data when the trailer is written; "write_colr" stores the
// colour tags.
Result<void> Mp4Writer::start() {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart+write_colr", 0);
  int code = avformat_write_header(format_, &options);
  av_dict_free(&options);
  if (code < 0) return fail("Couldn’t start the MP4 data: " + av_error_text(code));
  started_ = true;
  return {};
}

// Timestamps go from the codec's time base to the stream's: with a codec base of 1/30 and a stream
// base of 1/15360, pts 3 becomes 1536.
Result<void> Mp4Writer::write(AVPacket& packet, int track, const AVCodecContext& codec) {
  packet.stream_index = track;
  av_packet_rescale_ts(&packet, codec.time_base, format_->streams[track]->time_base);
  int code = av_interleaved_write_frame(format_, &packet);
  if (code < 0) return fail("Couldn’t write the MP4 data: " + av_error_text(code));
  return {};
}

Result<std::vector<std::uint8_t>> Mp4Writer::finish() {
  if (!started_) return fail("The MP4 data was never started");
  // The trailer writes the index, and the fast-start pass re-reads the file through open_same_file
  // to move that index to the front.
  int code = av_write_trailer(format_);
  if (code < 0) return fail("Couldn’t finish the MP4 data: " + av_error_text(code));
  // Closing the writer flushes its last buffered bytes into the vector, so it must come before the
  // bytes are moved out.
  close_cursor(format_->pb);
  avformat_free_context(format_);
  format_ = nullptr;
  return std::move(file_->bytes);
}

}  // namespace storyreel::encoder
