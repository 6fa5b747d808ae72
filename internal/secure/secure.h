#pragma once
// The secure package: random tokens and digests, signing keys and the pinned
// trust file, the JSON text conventions, durable files and signed envelopes.
// Other packages include this header only.

#include "secure/base64.h"
#include "secure/envelope.h"
#include "secure/envelope_record.h"
#include "secure/error.h"
#include "secure/files.h"
#include "secure/hash_file.h"
#include "secure/instant.h"
#include "secure/json.h"
#include "secure/keys.h"
#include "secure/tokens.h"
