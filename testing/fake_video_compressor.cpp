/*
 * Plays a video compressor by script: a test queues failures and outcomes, and open and encode
 * consume them in order while recording their calls. One mutex guards the script, the records and
 * the session state. One condition variable serves both directions: encode tells waitForEncodes
 * that a picture came in, and release tells a held encode to go on.
 */
#include "testing/fake_video_compressor.hpp"

#include <utility>

namespace orvia {

void FakeVideoCompressor::failOpens(std::vector<VideoCompressorError> errors) {
    std::lock_guard held(mutex_);
    // Replaces the failures still waiting from an earlier call instead of adding to them.
    openFailures_.assign(errors.begin(), errors.end());
}

void FakeVideoCompressor::refuseCodec(VideoCodec codec, int status) {
    std::lock_guard held(mutex_);
    refusedCodecs_[codec] = status;
}

void FakeVideoCompressor::queueOutcome(Outcome outcome) {
    std::lock_guard held(mutex_);
    outcomes_.push_back(outcome);
}

void FakeVideoCompressor::refuseBitrates(bool refuse) {
    std::lock_guard held(mutex_);
    refuseBitrates_ = refuse;
}

void FakeVideoCompressor::hold() {
    std::lock_guard held(mutex_);
    held_ = true;
}

void FakeVideoCompressor::release() {
    {
        std::lock_guard held(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

void FakeVideoCompressor::waitForEncodes(std::size_t count) {
    std::unique_lock held(mutex_);
    // Counts the pictures since construction, as neither open nor close clears the record.
    changed_.wait(held, [&] { return encodes_.size() >= count; });
}

std::vector<CompressorSettings> FakeVideoCompressor::opens() const {
    std::lock_guard held(mutex_);
    return opens_;
}

std::vector<FakeVideoCompressor::EncodeCall> FakeVideoCompressor::encodes() const {
    std::lock_guard held(mutex_);
    return encodes_;
}

std::vector<std::int64_t> FakeVideoCompressor::bitrateRequests() const {
    std::lock_guard held(mutex_);
    return bitrateRequests_;
}

int FakeVideoCompressor::closes() const {
    std::lock_guard held(mutex_);
    return closes_;
}

bool FakeVideoCompressor::isOpen() const {
    std::lock_guard held(mutex_);
    return session_.has_value();
}

void FakeVideoCompressor::open(const CompressorSettings& settings) {
    std::lock_guard held(mutex_);
    opens_.push_back(settings);
    // The old session goes before any failure is thrown, so a failed open leaves none behind.
    session_.reset();
    if (!openFailures_.empty()) {
        VideoCompressorError error = openFailures_.front();
        openFailures_.pop_front();
        throw error;
    }
    // Queued failures come first: with one queued and the codec refused, the first open throws the
    // queued error and the second throws the refusal.
    if (const auto refused = refusedCodecs_.find(settings.codec); refused != refusedCodecs_.end())
        throw VideoCompressorError(VideoCompressorError::Stage::create, refused->second, "no encoder for the codec");
    session_ = settings;
    bitrate_ = settings.bitrate;
    sessionStarted_ = false;
}

void FakeVideoCompressor::encode(VideoPicture picture, bool forceKeyframe, CompressedPicture& out) {
    std::unique_lock held(mutex_);
    // Recorded before the wait, so a test can see a picture that is still held, with the bitrate
    // in effect when it entered.
    encodes_.push_back({picture.width, forceKeyframe, bitrate_, out.data.capacity()});
    changed_.notify_all();
    // Waiting gives up the mutex, so setBitrate, close and the readers still work while a picture
    // is held.
    changed_.wait(held, [&] { return !held_; });

    // Taken after the wait, so an outcome queued during a hold still applies to the held picture.
    // It is used up even if encode then throws.
    Outcome outcome;
    if (!outcomes_.empty()) {
        outcome = outcomes_.front();
        outcomes_.pop_front();
    }
    // Checked after the wait: a close during a hold makes the held picture fail here.
    if (!session_) throw VideoCompressorError(VideoCompressorError::Stage::encode, -22, "no session");
    if (outcome.failStatus)
        throw VideoCompressorError(VideoCompressorError::Stage::encode, *outcome.failStatus, "refused");

    out.parameterSets.clear();
    out.keyframe = outcome.keyframe.value_or(forceKeyframe || !sessionStarted_);
    // Set only past the throws above, so after a refused first picture the next one is still a
    // keyframe by default.
    sessionStarted_ = true;
    if (!outcome.withoutParameterSets) {
        if (session_->codec == VideoCodec::hevc) out.parameterSets.push_back({0x40, 0x01, 0x0c});
        out.parameterSets.push_back({0x67, 0x42, 0x00, 0x1f});
        out.parameterSets.push_back({0x68, 0xce, 0x3c, 0x80});
    }
    const std::size_t size = outcome.dataSize.value_or(dataSize);
    out.data.assign(size, 0xab);
    // Lengths-prefixed form: one unit filling the payload.
    if (size >= 4) {
        // The length leaves out its own four bytes and is written high byte first: a size of 100
        // gives 96, stored as 00 00 00 60.
        const auto length = static_cast<std::uint32_t>(size - 4);
        for (int i = 0; i < 4; ++i) out.data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
}

bool FakeVideoCompressor::setBitrate(std::int64_t bitsPerSecond) {
    std::lock_guard held(mutex_);
    bitrateRequests_.push_back(bitsPerSecond);
    if (refuseBitrates_) return false;
    bitrate_ = bitsPerSecond;
    return true;
}

void FakeVideoCompressor::close() {
    std::lock_guard held(mutex_);
    ++closes_;
    session_.reset();
}

}  // namespace orvia
