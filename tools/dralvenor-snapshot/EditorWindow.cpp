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

EditorWindow::~EditorWindow()
{
    if (editor == nullptr)
        return;
    editor->removeFromDesktop();
    editor.reset();
}

void EditorWindow::requestSize(int width, int height)
{
    editor->setSize(width, height);
}

juce::Image EditorWindow::capture() const
{
    auto* peer = editor->getPeer();
    if (peer == nullptr)
        return {};
    return captureXWindow(static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())));
}

void EditorWindow::settle(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}
} // namespace snapshot
