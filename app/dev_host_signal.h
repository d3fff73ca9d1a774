// Tells a development host that the tool has started, when the tool runs under a ".tmp" name.
#pragma once

void DevHostSignal();
