// The service's advert configuration, loaded once per run; a failed load stays failed until restart.
#pragma once

#include "core/state/async_value.h"

class VeltoPidRepository;

class AdConfigProvider : public AsyncValue {
    Q_OBJECT
public:
    // The value is {adEnabled, adItems: [{id, imageUrl, linkUrl, title, text}]}.
    explicit AdConfigProvider(VeltoPidRepository &repository, QObject *parent = nullptr);
};
