/*
 * Keeps a copy of a confirmed setup beside a separate stop key, and later lays both over a setup
 * the caller passes in. Only the listed fields are overwritten, so the frame period and sound
 * fields stay as the caller had them.
 */
#include "user_capture_settings.h"

namespace app {

void UserCaptureSettings::takeFrom(const capture::CAPTUREPARMS& setup)
{
    chosen_ = setup;
    // Overwrites a key set earlier through setAbortKey; of the two calls, the last one decides.
    abortKey_ = setup.vKeyAbort;
}

void UserCaptureSettings::setAbortKey(std::uint32_t key)
{
    abortKey_ = key;
}

void UserCaptureSettings::applyTo(capture::CAPTUREPARMS& setup) const
{
    if (chosen_) {
        setup.wNumVideoRequested = chosen_->wNumVideoRequested;
        setup.wTimeLimit = chosen_->wTimeLimit;
        setup.fLimitEnabled = chosen_->fLimitEnabled;
        setup.fMakeUserHitOKToCapture = chosen_->fMakeUserHitOKToCapture;
        setup.fAbortLeftMouse = chosen_->fAbortLeftMouse;
        setup.fAbortRightMouse = chosen_->fAbortRightMouse;
        setup.fStepCaptureAt2x = chosen_->fStepCaptureAt2x;
    }
    // Tested apart from chosen_, since the key may be set with no setup confirmed.
    if (abortKey_)
        setup.vKeyAbort = *abortKey_;
}

void applySegmentSetup(capture::CAPTUREPARMS& setup, std::uint32_t lengthSeconds)
{
    setup.wTimeLimit = lengthSeconds;
    setup.fLimitEnabled = 1;
    setup.fMakeUserHitOKToCapture = 0;
}

} // namespace app
