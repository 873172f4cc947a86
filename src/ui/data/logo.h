// The logo block: the product icon and name, with the credit line under it on the right.
#pragma once

#include "toolkit/widget.h"

namespace data {

// A new logo block on every call (a widget lives in one place of one screen).
toolkit::WidgetPtr OrvaneCloudflareLogo();

}  // namespace data
