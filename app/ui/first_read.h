#pragma once
// Whether a page reads its stores while it is built or at its first showing. The main window
// builds the pages that are not on its first screen to wait, so that opening a book reads only
// what the first screen shows; the page then counts as idle and up to date until it is shown.
enum class FirstRead { AtOnce, WhenShown };
