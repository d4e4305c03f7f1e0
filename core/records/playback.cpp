/*
 * Builds playback records whose texts are cut on the way in; `canControl`, `canSkip` and `service`
 * stay absent until set separately.
 */
#include "core/records/playback.hpp"

#include "base/unicode.hpp"

namespace orvia {

PlaybackInfo::PlaybackInfo(std::string playerID_, std::string_view title_, std::string_view artist_, bool playing_)
    : playerID(std::move(playerID_)),
      title(unicode::prefixCharacters(title_, textCharacters)),
      artist(unicode::prefixCharacters(artist_, textCharacters)),
      playing(playing_) {}

}  // namespace orvia
