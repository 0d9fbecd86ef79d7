#include "tools/dralvenor-snapshot/EditorWindow.h"

#include "tools/dralvenor-snapshot/WindowCapture.h"

namespace snapshot
{
EditorWindow::EditorWindow(juce::AudioPluginInstance& pluginToShow) : plugin(pluginToShow)
{
    editor.reset(plugin.createEditorIfNeeded());
    if (editor == nullptr)
        return;
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setVisible(true);
}

// Deleting the editor closes its window: the hosted view is detached from the embedding window
// first, then the window goes. Taking the window down first would leave the view detaching from a
// window that no longer exists. JUCE's X11 embedding answers a size change of the hosted window
// with an asynchronous call that does not guard its own lifetime, so the pending ones are run
// before the embedding goes.
EditorWindow::~EditorWindow()
{
    if (editor != nullptr)
        settle(50);
}

void EditorWindow::requestSize(int width, int height) { editor->setSize(width, height); }

juce::Image EditorWindow::capture() const
{
    auto* peer = editor->getPeer();
    if (peer == nullptr)
        return {};
    return captureXWindow(
        static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())));
}

void EditorWindow::settle(int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds); }
} // namespace snapshot
