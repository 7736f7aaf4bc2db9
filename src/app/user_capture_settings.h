#pragma once
// The recording settings the user chose in the capture settings dialog (and the stop key
// the start command sets), or those in force when monitoring first replaced them with its
// own. They belong to the user, not to one capture window: every window made later
// (開啟設備, 設定格式) gets them, for the rest of the run, and single recordings use them
// whatever monitoring did in between. The frame rate is not among them: the device keeps the
// rate chosen last in either dialog.
#include "capture/capture_records.h"

#include <optional>

namespace app {

class UserCaptureSettings {
public:
    // Remembers the user's fields of a setup the user confirmed.
    void takeFrom(const capture::CAPTUREPARMS& setup);
    // Whether the user has confirmed any settings yet.
    bool known() const { return chosen_.has_value(); }
    bool any() const { return chosen_ || abortKey_; }
    bool wantsConfirmation() const { return chosen_ && chosen_->fMakeUserHitOKToCapture != 0; }
    // Writes the user's fields into `setup`; nothing when none are known.
    void applyTo(capture::CAPTUREPARMS& setup) const;
    // The stop key alone (the start command's F4), kept with the rest.
    void setAbortKey(std::uint32_t key);

private:
    std::optional<capture::CAPTUREPARMS> chosen_;
    std::optional<std::uint32_t> abortKey_;
};

// What every monitoring segment uses: the length in force since monitoring started, and
// never a confirmation (nobody may be there to answer it).
void applySegmentSetup(capture::CAPTUREPARMS& setup, std::uint32_t lengthSeconds);

} // namespace app
