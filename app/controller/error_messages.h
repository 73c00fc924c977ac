#pragma once
// placeholder: replaced by the error texts
