// Button template that drops its click once a press turns into a page scroll. Message thread only.
#pragma once

#include "app/TouchScrollContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab::touchScroll
{
template <typename Base> class Button : public Base
{
public:
    using Base::Base;

    void mouseDown (const juce::MouseEvent& e) override
    {
        // Decided once per press, so the whole gesture is judged by the same rule.
        scrollContext = isInDragScrollingContext (*this, e.source);
        tapMoved = false;
        Base::mouseDown (e);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        // tapMoved is sticky: once past the slop, coming back to the starting point does not
        // restore the click.
        if (scrollContext && (tapMoved || travel (e) > tapSlop))
        {
            tapMoved = true;
            this->setState (juce::Button::buttonNormal);
            return;
        }
        Base::mouseDrag (e);
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        // Travel is measured again because the release itself may be the first event past the
        // slop. This must be read before the flags are reset.
        const bool cancel = scrollContext && (tapMoved || travel (e) > tapSlop);
        scrollContext = false;
        tapMoved = false;
        if (cancel)
        {
            // Base saw the press but not this release, so its pressed look is cleared here;
            // skipping Base::mouseUp is what drops the click.
            this->setState (juce::Button::buttonNormal);
            return;
        }
        Base::mouseUp (e);
    }

private:
    bool scrollContext = false;
    bool tapMoved = false;
};
} // namespace lab::touchScroll
