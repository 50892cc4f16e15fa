/*
 * Defines the abstract request's defaulted virtual destructor out of line.
 */
#include "webauthrequest.h"

WebAuthRequest::~WebAuthRequest() = default;
