// Identifiers shared by the resource script and the code.
#pragma once

// The caption that the credit label is created with; checked against kCreditTextWide.
#define IDS_CREDIT 1
