#pragma once
// placeholder: replaced by the text catalogue
